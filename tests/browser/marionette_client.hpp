#pragma once

#include <optional>
#include <string>

#include "base/json.hpp"

namespace tainik::testkit {

// A minimal client of Firefox's Marionette protocol over TCP on 127.0.0.1: each message is its
// length in decimal, a colon and that many bytes of JSON; a command is [0, id, name, params] and
// its answer [1, id, error, result]. Every read has a time limit, so a browser that stops
// answering fails the test instead of hanging it. Test thread only.
class MarionetteClient {
 public:
  MarionetteClient() = default;
  MarionetteClient(const MarionetteClient&) = delete;
  MarionetteClient& operator=(const MarionetteClient&) = delete;
  ~MarionetteClient();

  // Connects and reads the server's greeting; false (with lastError()) when it is not there.
  bool connect(int port);
  // The command's result, or nothing on a transport failure or an error (see lastError()).
  std::optional<json::value> command(const std::string& name, const json::object& params = {});
  // The `value` member of the command's result, which is where most commands put theirs.
  std::optional<json::value> value(const std::string& name, const json::object& params = {});

  // Conveniences over WebDriver commands, in the current context.
  std::optional<std::string> find(const std::string& css);  // the element's reference
  bool click(const std::string& element);
  bool type(const std::string& element, const std::string& text);
  std::optional<json::value> script(const std::string& body, const json::array& args = {});

  const std::string& lastError() const { return lastError_; }

 private:
  bool send(const std::string& text);
  std::optional<std::string> receive();

  int fd_ = -1;
  int nextId_ = 1;
  std::string buffer_;
  std::string lastError_;
};

}  // namespace tainik::testkit

#pragma once

#include <optional>
#include <string>

#include "base/json.hpp"

namespace tainik::testkit {

// A minimal W3C WebDriver client for one session, over HTTP to a driver on 127.0.0.1. Every call
// has a time limit, because a driver whose browser never comes up leaves requests hanging.
// Test thread only.
class WebDriverClient {
 public:
  explicit WebDriverClient(int port) : port_(port) {}

  // Whether the driver answers /status as ready.
  bool ready();
  // Starts the session with these capabilities; false (and the driver's answer in lastError())
  // when it did not start.
  bool startSession(const json::object& capabilities);
  void endSession();

  // The "value" of a command's answer, or nothing on a transport failure or a WebDriver error
  // (see lastError()). `path` is relative to the session, e.g. "/url".
  std::optional<json::value> get(const std::string& path);
  std::optional<json::value> post(const std::string& path, const json::object& body);

  // Runs `script` as the body of a function in the page; with `async`, the script calls the
  // last argument with its result.
  std::optional<json::value> execute(const std::string& script, bool async = false);

  const std::string& lastError() const { return lastError_; }

 private:
  std::optional<json::value> request(const char* method, const std::string& url,
                                     const std::string* body);

  int port_;
  std::string session_;
  std::string lastError_;
};

}  // namespace tainik::testkit

#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace tainik {

// {"key": value, ...} in one expression, for building requests.
inline json::object jsonObject(
    std::initializer_list<std::pair<json::string_view, json::value>> list) {
  json::object o;
  for (const auto& [k, v] : list) o[k] = v;
  return o;
}

// Writes all of `bytes` to a child's standard input; throws `failure` when the child stops reading.
void writeToChild(int fd, std::string_view bytes, const char* failure);

// A tainik-bridge child process with its standard input and output on pipes, and an environment
// of the test's choosing (nothing of the caller's is inherited but PATH).
class BridgeProcess {
 public:
  explicit BridgeProcess(const std::map<std::string, std::string>& environment,
                         const std::string& program = TAINIK_BRIDGE);
  BridgeProcess(const BridgeProcess&) = delete;
  BridgeProcess& operator=(const BridgeProcess&) = delete;
  ~BridgeProcess();

  void send(const std::string& line);
  // The next line of output, or nothing if none comes within `seconds` (or the output ended).
  std::optional<std::string> readLine(double seconds = 30);
  // The same into `line`, whose memory is reused: false if no line came.
  bool readLine(std::string& line, double seconds = 30);
  // Reads lines through `room`'s memory from now on (what was read and not yet taken moves
  // there): a benchmark timing a large line gives memory it has touched before its clock
  // started, so that it counts the writer's work and not this reader's first use of fresh memory.
  void readThrough(std::string room);
  // Sends a request and waits for the reply with its id; events seen on the way are kept.
  json::object call(const std::string& method, const json::object& args = {});
  // Reads until a state event arrives and returns its snapshot (throws after 30 s).
  json::object nextState();
  // Closes standard input and waits for the exit status (-1 on a timeout, which kills it).
  int finish(double seconds = 30);

  pid_t pid() const { return pid_; }
  std::vector<json::object> events;
  std::vector<json::object> replies;  // replies read by finish()
  std::string errorOutput();

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string buffer_;
  int nextId_ = 1;
};

}  // namespace tainik

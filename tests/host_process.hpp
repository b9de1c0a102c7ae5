#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace tainik {

// A tainik-browser-host child process, driven as a browser drives it: frames in on its
// standard input, frames out of its standard output. Its environment is the test's (and PATH).
class HostProcess {
 public:
  explicit HostProcess(const std::map<std::string, std::string>& environment,
                       const std::string& program = TAINIK_BROWSER_HOST);
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;
  ~HostProcess();

  // Writes bytes as they are (frames already made).
  void send(const std::string& bytes);
  // The next frame's JSON, or nothing if none comes within `seconds` or the output ended.
  std::optional<json::object> read(double seconds = 30);
  // Closes standard input and waits for the exit status (-1 on a timeout, which kills it).
  int finish(double seconds = 10);
  // Waits for the exit without closing standard input.
  int wait(double seconds = 10);

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
};

}  // namespace tainik

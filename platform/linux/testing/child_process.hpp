#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tainik::testkit {

// How a ChildProcess is wired up.
struct ChildOptions {
  std::string input;  // written to the child's stdin, which is then closed
  int outputFd = -1;  // the child's descriptor (1 for stdout) that readLine() reads, if any
};

// A helper program a test starts for itself (a bus daemon, an X server, a keyring) and that must
// not outlive it: dropping the object stops the program and reaps it, and the program is also
// stopped should the test program die first. Test thread only.
class ChildProcess {
 public:
  using Options = ChildOptions;

  // Starts argv[0], looked up in PATH, with this process's environment; stderr goes nowhere.
  // started() is false when there is no such program or it could not be started.
  explicit ChildProcess(const std::vector<std::string>& argv, Options options = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The next line the child writes to `outputFd`, without its newline; nothing when it closes
  // the descriptor or `limit` passes first.
  std::optional<std::string> readLine(std::chrono::milliseconds limit);

  // Waits at most `limit` for the child to end by itself; its exit status when it did.
  std::optional<int> wait(std::chrono::milliseconds limit);

  // Asks the child to end (SIGTERM), then kills it if it has not ended within a few seconds.
  void stop();

 private:
  pid_t pid_ = -1;
  int pidFd_ = -1;
  int output_ = -1;
  std::string buffered_;
};

}  // namespace tainik::testkit

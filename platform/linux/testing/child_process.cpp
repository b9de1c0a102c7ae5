#include "platform/linux/testing/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace tainik::testkit {
namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until `fd` is readable or the deadline passes.
bool readable(int fd, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, remainingMs(deadline));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

// The full path of `program`, searched in PATH like a shell would; empty when there is none.
std::string findProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const auto end = dirs.find(':');
    std::string candidate(dirs.substr(0, end));
    dirs = end == std::string_view::npos ? std::string_view() : dirs.substr(end + 1);
    candidate += (candidate.empty() ? "./" : "/") + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Options options) {
  const std::string program = findProgram(argv.at(0));
  if (program.empty()) return;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  if (::pipe2(input, O_CLOEXEC) != 0) return;
  if (options.outputFd >= 0 && ::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return;
  }

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec: the test program has other threads.
    // Should the test program die without stopping us (a crash, an abort), we die with it rather
    // than linger as an orphaned daemon.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    // A process group of its own, so a terminal's Ctrl+C reaches only the test program.
    ::setpgid(0, 0);
    ::dup2(input[0], 0);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    if (options.outputFd >= 0) {
      if (output[1] == options.outputFd) {
        ::fcntl(output[1], F_SETFD, 0);
      } else {
        ::dup2(output[1], options.outputFd);
      }
    }
    if (options.outputFd != 1) ::dup2(null, 1);
    ::execv(program.c_str(), args.data());
    ::_exit(127);
  }

  ::close(input[0]);
  if (options.outputFd >= 0) ::close(output[1]);
  if (pid < 0) {
    ::close(input[1]);
    if (options.outputFd >= 0) ::close(output[0]);
    return;
  }
  pid_ = pid;
  pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  output_ = output[0];
  // Small inputs (a password) fit in the pipe, so this never waits for the child.
  std::string_view rest = options.input;
  while (!rest.empty()) {
    const ssize_t n = ::write(input[1], rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(input[1]);
}

ChildProcess::~ChildProcess() {
  stop();
  if (output_ >= 0) ::close(output_);
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit) {
  if (output_ < 0) return std::nullopt;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (const auto end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    if (!readable(output_, deadline)) return std::nullopt;
    char chunk[256];
    const ssize_t n = ::read(output_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  if (pidFd_ >= 0 && !readable(pidFd_, Clock::now() + limit)) return std::nullopt;
  int status = 0;
  // Without a pidfd (an old kernel) this blocks until the child ends.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (pidFd_ >= 0) ::close(pidFd_);
  pidFd_ = -1;
  return status;
}

void ChildProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  if (pidFd_ < 0 || !readable(pidFd_, Clock::now() + std::chrono::seconds(5))) {
    ::kill(pid_, SIGKILL);
  }
  wait(std::chrono::seconds(5));
}

}  // namespace tainik::testkit

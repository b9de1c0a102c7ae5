/*
 * Starts the host program with pipes on its standard input and output, and speaks length-prefixed
 * JSON with it. send() writes raw bytes, while read() and wait() both collect output in buffer_,
 * so frames that arrive during a wait can still be read afterwards. finish() closes the input and
 * then waits. Once the child is reaped pid_ is -1, which keeps finish() and the destructor from
 * waiting for it again.
 */
#include "tests/host_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "tests/bridge_process.hpp"

namespace tainik {

HostProcess::HostProcess(const std::map<std::string, std::string>& environment,
                         const std::string& program) {
  int in[2], out[2];
  // Close-on-exec keeps the parent's ends out of children. A child that inherited the write end of
  // its own input would never see that input end. The copies made by dup2 on 0 and 1 do not carry
  // the flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> env;
  for (const auto& [k, v] : environment) env.push_back(k + "=" + v);
  // The child gets the given environment plus these, not the rest of the test's own.
  for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> envp;
  // envp points into the strings of env, which must not change from here until the spawn.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // As Firefox starts it: the manifest's path and the extension's id.
  std::string manifest = "/dev/null", extension = "keepassxc-browser@keepassxc.org";
  char* argv[] = {const_cast<char*>(program.c_str()), manifest.data(), extension.data(), nullptr};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // No PATH search: program has to be a path. The parent then closes the child's ends, since with
  // its own copy of out[1] open it would never see the output end.
  const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // posix_spawn returns the error number itself, hence strerror(spawned) and not errno.
  if (spawned != 0) {
    pid_ = -1;
    ::close(in[1]);
    ::close(out[0]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
  }
  in_ = in[1];
  out_ = out[0];
}

HostProcess::~HostProcess() {
  if (pid_ > 0) finish(5);
  // Closed last, because finish() still reads from it.
  if (out_ >= 0) ::close(out_);
}

void HostProcess::send(const std::string& bytes) {
  writeToChild(in_, bytes, "the host does not read");
}

std::optional<json::object> HostProcess::read(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // A frame is four bytes of length in the machine's byte order, then the body: {"a":1} takes 4
    // + 7 = 11 bytes. A complete frame in the buffer is returned even when no time is left.
    if (buffer_.size() >= 4) {
      std::uint32_t length = 0;
      std::memcpy(&length, buffer_.data(), 4);
      if (buffer_.size() >= 4 + length) {
        const std::string body = buffer_.substr(4, length);
        buffer_.erase(0, 4 + length);
        const auto v = parseJson(body);
        // Passes the odd text on, so that a failing test can show it.
        if (!v || !v->is_object()) return json::object{{"unparsed", body}};
        return v->get_object();
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check above.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    const ssize_t n = ::read(out_, chunk, sizeof(chunk));
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

int HostProcess::wait(double seconds) {
  // The host's output ends when it exits: wait for that, reading what comes on the way.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return -1;
    }
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    const ssize_t n = ::read(out_, chunk, sizeof(chunk));
    if (n > 0) {
      // Draining the pipe also keeps a host with much to say from blocking on a full one before it
      // can exit.
      buffer_.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    break;
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // A host killed by a signal gives -1, the same as a timeout.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int HostProcess::finish(double seconds) {
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
  return pid_ > 0 ? wait(seconds) : -1;
}

}  // namespace tainik

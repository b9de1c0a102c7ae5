/*
 * Runs the bridge as a child on three pipes and speaks its protocol of one JSON message a line.
 * Output gathers in buffer_ until readLine() can cut a whole line from it; call(), nextState() and
 * finish() build on that and sort messages by whether they have an "event" key. finish() closes
 * the input, so requests must come before it. A child it has not reaped is killed by the
 * destructor.
 */
#include "tests/bridge_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace tainik {

BridgeProcess::BridgeProcess(const std::map<std::string, std::string>& environment,
                             const std::string& program) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps spare ends out of the child: holding in[1], it would not see its own input
  // end when finish() closes in_. dup2 clears the flag on descriptors 0, 1 and 2.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  std::vector<std::string> env;
  for (const auto& [k, v] : environment) env.push_back(k + "=" + v);
  // PATH, and the sanitizers' settings of a sanitizer build, are the caller's.
  for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  // Pointers are taken once env is complete, since a later push_back could move the strings.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  // Spawned rather than forked: a fork would leave every page this process has written to be
  // faulted in again at its next write, which a benchmark reading a large line into memory it
  // has prepared would count, and the child of a fork may not allocate while other threads run.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number rather than setting errno. A throwing constructor gets no
  // destructor call, so the pipes are closed here.
  if (spawned != 0) {
    pid_ = -1;
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

BridgeProcess::~BridgeProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) ::close(fd);
  }
}

// write() may take part of the bytes, so the loop resumes at `done` until all are out.
void writeToChild(int fd, std::string_view bytes, const char* failure) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error(failure);
    done += static_cast<std::size_t>(n);
  }
}

void BridgeProcess::send(const std::string& line) {
  writeToChild(in_, line + "\n", "write to bridge failed");
}

std::optional<std::string> BridgeProcess::readLine(double seconds) {
  std::string line;
  if (!readLine(line, seconds)) return std::nullopt;
  return line;
}

bool BridgeProcess::readLine(std::string& line, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  std::size_t searched = 0;  // a long line arrives in many chunks: look at each byte once
  for (;;) {
    if (const auto nl = buffer_.find('\n', searched); nl != std::string::npos) {
      // With "ab\ncd" buffered, `line` becomes "ab" and "cd" stays for the next call.
      line.assign(buffer_, 0, nl);
      buffer_.erase(0, nl + 1);
      return true;
    }
    searched = buffer_.size();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the deadline decides.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Copying into `room` keeps its capacity if the pending bytes fit; the swap then makes it the
// buffer.
void BridgeProcess::readThrough(std::string room) {
  room.assign(buffer_);
  buffer_.swap(room);
}

json::object BridgeProcess::call(const std::string& method, const json::object& args) {
  const int id = nextId_++;
  json::object body;
  body["method"] = method;
  body["args"] = args;
  json::object request;
  request["id"] = id;
  request["body"] = body;
  send(json::serialize(request));
  while (auto line = readLine()) {
    json::object reply = json::parse(*line).as_object();
    if (reply.contains("event")) {
      events.push_back(std::move(reply));
      continue;
    }
    // A reply with another id is dropped, so requests sent by hand should be answered before
    // call() is used.
    if (reply.at("id") == id) return reply;
  }
  throw std::runtime_error("no reply to " + method + "; stderr: " + errorOutput());
}

json::object BridgeProcess::nextState() {
  while (auto line = readLine()) {
    json::object message = json::parse(*line).as_object();
    if (message.contains("event")) {
      // Copied, not moved, because the payload is still read from `message`.
      events.push_back(message);
      return message.at("payload").as_object();
    }
    replies.push_back(std::move(message));
  }
  throw std::runtime_error("no state event");
}

int BridgeProcess::finish(double seconds) {
  ::close(in_);
  in_ = -1;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (std::chrono::steady_clock::now() < deadline) {
    // Keep reading so a chatty child never blocks on a full pipe.
    while (auto line = readLine(0.05)) {
      auto reply = json::parse(*line).as_object();
      (reply.contains("event") ? events : replies).push_back(std::move(reply));
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // A child ended by a signal gives 128 plus its number, as in a shell: SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  return -1;
}

// Takes what the child has written so far without waiting for more: the non-blocking read fails
// once the pipe is drained. Text returned once is not returned again.
std::string BridgeProcess::errorOutput() {
  std::string text;
  char chunk[4096];
  ::fcntl(err_, F_SETFL, O_NONBLOCK);
  ssize_t n;
  while ((n = ::read(err_, chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<std::size_t>(n));
  return text;
}

}  // namespace tainik

/*
 * Runs the tainik-hub program as a child process for tests and asks it for keys and codes. start()
 * forks and executes the server, then waits for the ready file, from which it takes the public
 * fingerprint and url. stop() ends and reaps the child; both restarts call it first, then listen
 * on the address held in url. invite() and code() run the program again as a short command on the
 * same database and take its first output line.
 */
#include "tests/hub_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace tainik {

HubProcess::HubProcess(const std::filesystem::path& dir, int connectionsPerAddress)
    : certificate(dir / "hub.db.cert.pem"),
      dir_(dir),
      db_(dir / "hub.db"),
      connectionsPerAddress_(connectionsPerAddress) {
  std::filesystem::create_directories(dir);
  start("127.0.0.1:0");
}

HubProcess::~HubProcess() { stop(); }

void HubProcess::start(const std::string& listen) {
  const std::filesystem::path ready = dir_ / "ready";
  // A ready file left by the previous run would end the wait below at once, with the old contents.
  std::filesystem::remove(ready);
  pid_ = ::fork();
  if (pid_ == 0) {
    const std::string db = db_.string(), readyFile = ready.string();
    const std::string cap = std::to_string(connectionsPerAddress_);
    if (connectionsPerAddress_ > 0) {
      ::execl(TAINIK_HUB, TAINIK_HUB, "serve", "--db", db.c_str(), "--listen", listen.c_str(),
              "--ready-file", readyFile.c_str(), "--connections-per-address", cap.c_str(),
              static_cast<char*>(nullptr));
    }
    ::execl(TAINIK_HUB, TAINIK_HUB, "serve", "--db", db.c_str(), "--listen", listen.c_str(),
            "--ready-file", readyFile.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Waiting for another process to come up is the one poll here: its start is not ours to drive.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(ready)) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has already reaped the child, so the pid is cleared and stop() will not signal a
      // number the system may reuse.
      pid_ = -1;
      throw std::runtime_error("hub exited at start");
    }
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("hub did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(ready);
  std::string word;
  in >> word >> fingerprint >> word >> url;
}

void HubProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void HubProcess::restart() {
  stop();
  // What follows the two slashes is the host and port, so clients that hold the old url still
  // reach the hub.
  start(url.substr(url.find("//") + 2));
}

void HubProcess::restartEmpty() {
  stop();
  // The write-ahead log and shared-memory files belong to the old SQLite database and have to go
  // with it.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db_.string() + suffix);
  start(url.substr(url.find("//") + 2));
}

std::string HubProcess::invite() const { return firstLine("invite --db '" + db_.string() + "'"); }

std::string HubProcess::code(const std::string& login) const {
  return firstLine("code --db '" + db_.string() + "' '" + login + "'");
}

std::string HubProcess::firstLine(const std::string& arguments) const {
  const std::string command = std::string(TAINIK_HUB) + " " + arguments;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen");
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  if (!read) throw std::runtime_error("tainik-hub printed nothing");
  std::string key = line;
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  return key;
}

}  // namespace tainik

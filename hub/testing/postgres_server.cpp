/*
 * Runs a throwaway PostgreSQL cluster for the tests, driving initdb and pg_ctl through the shell.
 * A process either attaches to the server noted in the fixture file or builds its own, and tests
 * then take databases from it. Ownership decides the cleanup: an object that still owns its server
 * stops it and deletes its folder when destroyed, while a detached or attached one leaves both
 * alone. One mutex guards the process-wide instance and the database counter.
 */
#include "hub/testing/postgres_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "hub/pg_connection.hpp"

namespace tainik::testkit {
namespace {

// Where initdb and pg_ctl are: TAINIK_PG_BIN when set, else the newest of Debian's versions.
std::filesystem::path serverBinaries() {
  // A variable that is set but empty counts as unset.
  if (const char* bin = std::getenv("TAINIK_PG_BIN"); bin && *bin) return bin;
  std::filesystem::path best;
  std::error_code ec;
  // With the error code, a missing folder gives an empty loop rather than an exception, so the
  // result is an empty path, which callers take as "not installed".
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    const auto bin = entry.path() / "bin";
    // Versions compare as numbers: 15 beats 9, though "15" sorts before "9" as text.
    if (std::filesystem::exists(bin / "initdb") && std::filesystem::exists(bin / "pg_ctl") &&
        (best.empty() ||
         std::stoi(entry.path().filename()) > std::stoi(best.parent_path().filename()))) {
      best = bin;
    }
  }
  return best;
}

// Binding with port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed before returning so that the server can bind the port itself.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::mutex startMutex;

}  // namespace

bool PostgresServer::installed() { return !serverBinaries().empty(); }

std::filesystem::path PostgresServer::fixtureFile() {
  // Resolved from the running executable, so the working directory doesn't matter.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "postgres-test-server";
}

void PostgresServer::startDetached(const std::filesystem::path& file) {
  auto server = std::unique_ptr<PostgresServer>(new PostgresServer);
  server->bin_ = serverBinaries();
  if (server->bin_.empty()) throw std::runtime_error("PostgreSQL server programs not found");
  server->start();
  // Port first, then folder: stopDetached() and shared() extract them in this order.
  std::ofstream(file) << server->port_ << "\n" << server->dir_.string() << "\n";
  // Given up last, so an exception earlier still lets the destructor clean up.
  server->owned_ = false;
}

void PostgresServer::stopDetached(const std::filesystem::path& file) {
  std::ifstream in(file);
  PostgresServer server;
  std::string dir;
  if (!(in >> server.port_ >> dir)) return;
  server.bin_ = serverBinaries();
  server.dir_ = dir;
  // Set by hand because start() ran in another process; without it the destructor would delete the
  // folder but skip pg_ctl stop.
  server.running_ = true;
  if (::geteuid() == 0) server.runAs_ = "runuser -u postgres -- ";
  std::filesystem::remove(file);
  // The destructor stops the server and removes its folder.
}

PostgresServer* PostgresServer::shared(std::string* whyNot) {
  static std::unique_ptr<PostgresServer> server;
  static std::string failure;
  std::lock_guard lock(startMutex);
  // A recorded failure is final for this process: later calls return null with the same reason
  // instead of trying again.
  if (!server && failure.empty()) {
    std::ifstream fixture(fixtureFile());
    auto attached = std::unique_ptr<PostgresServer>(new PostgresServer);
    std::string dir;
    // A file left by a run that was cut short names a server that is gone: start one then.
    if (fixture >> attached->port_ >> dir && attached->answers()) {
      // Kept in a local until the server has answered, so dropping a failed attempt never deletes
      // the folder named in the file.
      attached->dir_ = dir;
      attached->owned_ = false;
      server = std::move(attached);
    }
  }
  if (!server && failure.empty()) {
    auto made = std::unique_ptr<PostgresServer>(new PostgresServer);
    made->bin_ = serverBinaries();
    if (made->bin_.empty()) {
      failure =
          "PostgreSQL server programs not found (install Debian's postgresql package, or "
          "set TAINIK_PG_BIN to the folder holding initdb and pg_ctl)";
    } else {
      try {
        made->start();
        server = std::move(made);
      } catch (const std::exception& e) {
        failure = std::string("PostgreSQL test server did not start: ") + e.what();
      }
    }
  }
  if (!server && whyNot) *whyNot = failure;
  return server.get();
}

void PostgresServer::start() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tainik-pg-XXXXXX").string();
  // Replaces the X's in place, so `pattern` then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  if (::geteuid() == 0) {
    const passwd* pw = ::getpwnam("postgres");
    if (pw == nullptr) throw std::runtime_error("running as root and there is no postgres user");
    // mkdtemp makes the folder accessible to its creator alone, here root, so the postgres user
    // could not create the cluster in it.
    if (::chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown");
    runAs_ = "runuser -u postgres -- ";
  }
  port_ = freePort();
  const std::string data = (dir_ / "data").string();
  // The server writes its own log as its user; initdb's output goes through this process's
  // shell, so to another file.
  const std::string log = (dir_ / "server.log").string();
  run(runAs_ + "'" + (bin_ / "initdb").string() + "' -D '" + data +
      "' -U postgres --auth=trust -E UTF8 --locale=C --no-sync > '" +
      (dir_ / "initdb.log").string() + "' 2>&1");
  // fsync off: the tests check what the hub commits, not what survives a power cut, and
  // syncing every commit would cost them minutes on a slow disk.
  const std::string options = "-c listen_addresses=127.0.0.1 -p " + std::to_string(port_) +
                              " -c unix_socket_directories=" + dir_.string() +
                              " -c fsync=off -c full_page_writes=off -c max_connections=300";
  // `-w` waits up to 60 seconds for the server to be ready, so callers can connect once this
  // returns.
  run(runAs_ + "'" + (bin_ / "pg_ctl").string() + "' -D '" + data + "' -l '" + log + "' -o '" +
      options + "' -w -t 60 start > /dev/null 2>&1");
  running_ = true;
}

PostgresServer::~PostgresServer() {
  if (!owned_) return;
  if (running_) {
    // Immediate mode skips the shutdown checkpoint, as the data is deleted next; `-w` holds that
    // deletion back until the server has ended.
    std::system((runAs_ + "'" + (bin_ / "pg_ctl").string() + "' -D '" + (dir_ / "data").string() +
                 "' -m immediate -w stop > /dev/null 2>&1")
                    .c_str());
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string PostgresServer::baseUri() const {
  return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/";
}

bool PostgresServer::answers() const {
  try {
    PgConnection(baseUri() + "postgres");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string PostgresServer::newDatabase() {
  const std::string base = baseUri();
  std::string name;
  {
    // Covers only the counter, so threads can create their databases at the same time. Process
    // 4242 gets t4242_1, then t4242_2.
    std::lock_guard lock(startMutex);
    // ctest runs tests in parallel processes against one server.
    name = "t" + std::to_string(::getpid()) + "_" + std::to_string(++databases_);
  }
  PgConnection admin(base + "postgres");
  admin.exec(("CREATE DATABASE " + name).c_str());
  return base + name;
}

}  // namespace tainik::testkit

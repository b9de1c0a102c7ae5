#pragma once

#include <filesystem>
#include <string>

namespace tainik::testkit {

// A PostgreSQL server of the test program's own: a cluster made with initdb in a fresh
// folder, listening on a free port of 127.0.0.1 with password-less access for its one user, and
// stopped when the program ends. One server serves all tests of a program (starting one takes
// seconds); each test takes a database of its own. When the program runs as root the server
// runs as the `postgres` user, since PostgreSQL refuses to run as root.
class PostgresServer {
 public:
  // The program's server, started at the first call. Null when PostgreSQL is not installed or
  // cannot run here; `whyNot` then says why, for the message of a skipped test.
  static PostgresServer* shared(std::string* whyNot);
  // Whether the server programs are there at all. Tests are skipped only when they are not: a
  // server that is installed and does not start is a failure.
  static bool installed();

  // A new empty database; its connection URI.
  std::string newDatabase();

  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

 private:
  PostgresServer() = default;
  void start();

  std::filesystem::path bin_;
  std::filesystem::path dir_;
  std::string runAs_;  // the command prefix that runs a program as the server's user
  int port_ = 0;
  bool running_ = false;
  int databases_ = 0;
};

}  // namespace tainik::testkit

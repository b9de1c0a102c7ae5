#pragma once

#include <filesystem>
#include <string>

namespace tainik::testkit {

// A PostgreSQL server for tests: a cluster made with initdb in a fresh folder, listening on a
// free port of 127.0.0.1 with password-less access for its one user. Each test takes a database
// of its own. When the program runs as root the server runs as the `postgres` user, since
// PostgreSQL refuses to run as root.
//
// Starting a server takes seconds, and ctest runs every test in a process of its own, so one
// server serves a whole ctest run: a fixture step starts it (`tainik-pg-test-server start
// FILE`, which writes its port and folder to FILE beside the test program) and another stops
// it. A test program run by hand, without that file, starts a server of its own, stopped when
// the program ends.
class PostgresServer {
 public:
  // The server for this program's tests: the fixture's when there is one, else its own, started
  // at the first call. Null when PostgreSQL is not installed or did not start; `whyNot` says why.
  static PostgresServer* shared(std::string* whyNot);

  // For the fixture steps: starts a server that outlives this process and notes it in
  // `file`; stops the one noted there and removes its folder and the file.
  static void startDetached(const std::filesystem::path& file);
  static void stopDetached(const std::filesystem::path& file);

  // The file a fixture's server is noted in, beside the running test program.
  static std::filesystem::path fixtureFile();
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
  std::string baseUri() const;
  bool answers() const;

  std::filesystem::path bin_;
  std::filesystem::path dir_;
  std::string runAs_;  // the command prefix that runs a program as the server's user
  int port_ = 0;
  bool running_ = false;
  bool owned_ = true;  // stopped with this object
  int databases_ = 0;
};

}  // namespace tainik::testkit

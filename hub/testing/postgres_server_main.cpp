// tainik-pg-test-server start|stop FILE: the ctest fixture steps that start one PostgreSQL
// server for a whole test run and stop it at the end.

#include <cstring>
#include <exception>
#include <iostream>

#include "hub/testing/postgres_server.hpp"

int main(int argc, char** argv) {
  using tainik::testkit::PostgresServer;
  if (argc != 3) {
    std::cerr << "usage: tainik-pg-test-server start|stop FILE\n";
    return 2;
  }
  try {
    if (std::strcmp(argv[1], "start") == 0) {
      if (!PostgresServer::installed()) {
        // The tests skip themselves then, saying why.
        std::cout << "PostgreSQL is not installed; its tests will be skipped\n";
        return 0;
      }
      PostgresServer::startDetached(argv[2]);
      return 0;
    }
    if (std::strcmp(argv[1], "stop") == 0) {
      PostgresServer::stopDetached(argv[2]);
      return 0;
    }
  } catch (const std::exception& e) {
    std::cerr << "tainik-pg-test-server: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "usage: tainik-pg-test-server start|stop FILE\n";
  return 2;
}

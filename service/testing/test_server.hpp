#pragma once

#include <httplib.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/temp_dir.hpp"

namespace tainik {

// A self-signed certificate made for one test, valid for 127.0.0.1, localhost and any extra
// `names` (so that a client can be sent to the local server under a domain of the test's
// choosing). Being self-signed, `cert` also serves as the one trusted CA file.
struct TestCertificate {
  explicit TestCertificate(const std::filesystem::path& dir, std::vector<std::string> names = {});
  std::filesystem::path cert;
  std::filesystem::path key;
  std::string pin;  // SHA-256 of the DER, lower-case hex
};

// An HTTPS server on 127.0.0.1 with a free port, serving from its own thread until dropped.
class TestHttpsServer {
 public:
  explicit TestHttpsServer(const TestCertificate& certificate);
  TestHttpsServer(const TestHttpsServer&) = delete;
  TestHttpsServer& operator=(const TestHttpsServer&) = delete;
  ~TestHttpsServer();

  httplib::SSLServer& server() { return server_; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  void start();

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace tainik

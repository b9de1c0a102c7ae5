#pragma once

// The real tainik-hub, started as a child process on a port the system picks, and a client
// that speaks to it over HTTPS with the certificate pinned as the app pins it. For tests of
// the tainik_hub_tests program, which knows where the program is (TAINIK_HUB).

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "hub/secrets.hpp"

namespace tainik::testkit {

// Runs a command and returns its standard output; the test fails on a non-zero exit.
inline std::string runHub(const std::vector<std::string>& args) {
  std::string command = TAINIK_HUB;
  for (const auto& a : args) command += " '" + a + "'";
  FILE* p = ::popen(command.c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  EXPECT_EQ(::pclose(p), 0) << command;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class HubProcess {
 public:
  explicit HubProcess(const std::filesystem::path& db) : HubProcess(db.string(), {}) {}
  // With more arguments for `serve`, such as a certificate for a PostgreSQL database.
  HubProcess(const std::string& db, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {TAINIK_HUB, "serve", "--db", db, "--listen", "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      // A test that crashes leaves no hub behind.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(fds[1], STDOUT_FILENO);
      ::close(fds[0]);
      ::close(fds[1]);
      ::execv(TAINIK_HUB, argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    // The hub writes its pin, then the ready line once it listens; a hub that dies early closes
    // the pipe and the reading ends.
    FILE* out = ::fdopen(fds[0], "r");
    char line[512];
    while (std::fgets(line, sizeof line, out) != nullptr) {
      std::string text(line);
      if (text.rfind("fingerprint ", 0) == 0) pin_ = text.substr(12, 64);
      const std::string ready = "listening https://127.0.0.1:";
      if (text.rfind(ready, 0) == 0) {
        port_ = std::stoi(text.substr(ready.size()));
        break;
      }
    }
    std::fclose(out);
  }
  ~HubProcess() { stop(); }

  // Stops the hub as an operator would and says whether it shut down cleanly.
  bool stop() {
    if (pid_ <= 0) return true;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // Ends the hub the way a power cut or the OOM killer would: no chance to finish anything.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  int port() const { return port_; }
  const std::string& pin() const { return pin_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string pin_;
};

inline int acceptPinned(X509_STORE_CTX* ctx, void* pin) {
  X509* leaf = X509_STORE_CTX_get0_cert(ctx);
  unsigned char* der = nullptr;
  const int size = i2d_X509(leaf, &der);
  if (size <= 0) return 0;
  const std::string digest =
      sha256Hex(std::string_view(reinterpret_cast<char*>(der), static_cast<std::size_t>(size)));
  OPENSSL_free(der);
  return digest == *static_cast<const std::string*>(pin) ? 1 : 0;
}

// A client that trusts the hub on its pin alone, as the app does.
class PinnedClient {
 public:
  PinnedClient(int port, std::string pin) : client_("127.0.0.1", port), pin_(std::move(pin)) {
    client_.enable_server_certificate_verification(false);
    SSL_CTX_set_verify(client_.ssl_context(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(client_.ssl_context(), acceptPinned, &pin_);
  }
  void signIn(const std::string& token) {
    client_.set_default_headers({{"Authorization", "Bearer " + token}});
  }
  httplib::Result post(const std::string& path, const std::string& body) {
    return client_.Post(path.c_str(), body, "application/json");
  }
  httplib::Result get(const std::string& path) { return client_.Get(path.c_str()); }

 private:
  httplib::SSLClient client_;
  std::string pin_;
};

inline json::object answerOf(const httplib::Result& res) {
  auto v = parseJson(res->body);
  return v && v->is_object() ? v->as_object() : json::object{};
}

}  // namespace tainik::testkit

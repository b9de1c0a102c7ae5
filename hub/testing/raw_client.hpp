#pragma once

// A TLS client connection made by hand, from a chosen loopback address, so that a test can be as
// slow or as silent as an attacker, come from several addresses, or stop halfway through a
// request. It trusts whatever certificate the server shows.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace tainik::testkit {

class RawClient {
 public:
  RawClient(const char* source, int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    // Long enough for a loaded machine, short enough to tell a cut connection from a live one.
    timeval wait{2, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~RawClient() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    close(fd_);
  }

  bool handshake() {
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    return connected_ && SSL_connect(ssl_) == 1;
  }
  bool send(const std::string& text) {
    return SSL_write(ssl_, text.data(), static_cast<int>(text.size())) > 0;
  }
  // Reads until `ending` has arrived; false when the connection ends or stays silent.
  bool receive(const std::string& ending) {
    std::string got;
    char buffer[4096];
    while (got.size() < ending.size() ||
           got.compare(got.size() - ending.size(), ending.size(), ending) != 0) {
      const int n = SSL_read(ssl_, buffer, sizeof buffer);
      if (n <= 0) return false;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Everything the server sends until it closes the connection or falls silent.
  std::string readToEnd() {
    std::string got;
    char buffer[4096];
    for (int n; (n = SSL_read(ssl_, buffer, sizeof buffer)) > 0;) {
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Whether the server has closed the connection (rather than just saying nothing).
  bool closedByServer() {
    char byte = 0;
    const int n = SSL_read(ssl_, &byte, 1);
    if (n > 0) return false;
    const int error = SSL_get_error(ssl_, n);
    const bool timedOut = error == SSL_ERROR_WANT_READ ||
                          (error == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK));
    return !timedOut;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

}  // namespace tainik::testkit

/*
 * Creates a throwaway certificate with the openssl command and serves HTTPS with it on the local
 * machine. The certificate comes first, because the server's constructor is given the paths of its
 * files; start() must then run before url() or port() can name a real port.
 */
#include "service/testing/test_server.hpp"

#include <openssl/pem.h>
#include <openssl/sha.h>

#include <cstdio>
#include <stdexcept>

#include "base/bytes.hpp"

namespace tainik {

TestCertificate::TestCertificate(const std::filesystem::path& dir, std::vector<std::string> names)
    : cert(dir / "cert.pem"), key(dir / "key.pem") {
  std::string altNames = "IP:127.0.0.1,DNS:localhost";
  for (const std::string& name : names) altNames += ",DNS:" + name;
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=localhost -addext 'subjectAltName=" +
      altNames + "' -keyout '" + key.string() + "' -out '" + cert.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
  FILE* f = std::fopen(cert.c_str(), "r");
  X509* x = f != nullptr ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
  if (f != nullptr) std::fclose(f);
  if (x == nullptr) throw std::runtime_error("cannot read the test certificate");
  // A null pointer makes i2d_X509 allocate the buffer itself, which is why it is released with
  // OPENSSL_free below.
  unsigned char* der = nullptr;
  const int length = i2d_X509(x, &der);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<std::size_t>(length), digest);
  pin = hexEncode(digest);
  OPENSSL_free(der);
  X509_free(x);
}

TestHttpsServer::TestHttpsServer(const TestCertificate& certificate)
    : server_(certificate.cert.c_str(), certificate.key.c_str()) {}

void TestHttpsServer::start() {
  // Binding happens here rather than on the thread, so the port is known when start() returns and
  // a failure reaches the caller.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind the test server");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // listen_after_bind() marks the server running before it accepts; the socket itself is
  // already listening, so a request sent now waits in the backlog rather than failing.
  while (!server_.is_running()) std::this_thread::yield();
}

TestHttpsServer::~TestHttpsServer() {
  // Stopping makes listen_after_bind() return, without which the join would wait forever. The
  // thread is not joinable if start() was not called or could not bind.
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace tainik

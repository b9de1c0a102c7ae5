// What a server answers, raw, to the client's one transport (net/, libcurl), as the hub or a
// site would send it over TLS on loopback: status lines, header lines (the client's header
// callback starts a new answer at each status line), bodies of any framing, intermediate 1xx
// answers, answers cut short. An answer counts only when it came whole: then its status is
// a real status (or 0 for a status line that is none) and its body within the limit, the final
// answer's own; a body over the limit is refused, never cut, and is no answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "fuzz/fuzz_support.hpp"
#include "hub/certificate.hpp"
#include "net/transfer.hpp"

using namespace tainik;

namespace {

constexpr std::size_t kLimit = 4096;

// Answers every connection with the current input, after reading the request's head.
struct Site {
  Site() {
    makeSelfSignedCertificate(dir / "cert.pem", dir / "key.pem", {"127.0.0.1"});
    pin = certificatePin(dir / "cert.pem");
    ctx = SSL_CTX_new(TLS_server_method());
    FUZZ_CHECK(SSL_CTX_use_certificate_chain_file(ctx, (dir / "cert.pem").c_str()) == 1);
    FUZZ_CHECK(SSL_CTX_use_PrivateKey_file(ctx, (dir / "key.pem").c_str(), SSL_FILETYPE_PEM) == 1);
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
    FUZZ_CHECK(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0);
    FUZZ_CHECK(::listen(listener, 16) == 0);
    socklen_t length = sizeof at;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length);
    port = ntohs(at.sin_port);
    server = std::thread([this] { serve(); });
  }

  void serve() {
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      SSL* ssl = SSL_new(ctx);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
          const int n = SSL_read(ssl, buffer, sizeof buffer);
          if (n <= 0) break;
          head.append(buffer, static_cast<std::size_t>(n));
        }
        std::string answer;
        {
          std::lock_guard lock(mutex);
          answer = current;
        }
        for (std::size_t sent = 0; sent < answer.size();) {
          const int n =
              SSL_write(ssl, answer.data() + sent,
                        static_cast<int>(std::min<std::size_t>(answer.size() - sent, 1 << 20)));
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(fd);
    }
  }

  TempDir dir;
  std::string pin;
  SSL_CTX* ctx = nullptr;
  int listener = -1;
  int port = 0;
  std::mutex mutex;
  std::string current;
  std::thread server;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Site* const site = new Site;  // its thread serves until the process ends
  const std::string_view input = fuzz::asView(data, size);
  {
    std::lock_guard lock(site->mutex);
    site->current = std::string(input);
  }
  net::Request request;
  request.url = "https://127.0.0.1:" + std::to_string(site->port) + "/v1/sync/vault";
  request.checkHttpsUrl = true;
  request.pin = site->pin;
  request.maxBody = kLimit;
  request.connectSeconds = 2;
  request.totalSeconds = 5;
  request.noProxy = true;
  request.freshConnection = true;
  const net::Response response = net::perform(request);
  FUZZ_CHECK(!(response.answered && response.tooLarge));
  if (response.tooLarge) FUZZ_CHECK(response.body.empty() || response.body.size() <= kLimit);
  if (!response.answered) {
    FUZZ_CHECK(response.body.empty());
    return 0;
  }
  // libcurl reads a status line it cannot make out as status 0, which the client treats as an
  // answer that is not HTTP.
  FUZZ_CHECK(response.status == 0 || (response.status >= 100 && response.status <= 999));
  FUZZ_CHECK(response.body.size() <= kLimit);
  // Without a transfer coding the body is bytes of the input as sent, after the last head.
  const bool coded = input.find("hunked") != std::string_view::npos ||
                     input.find("HUNKED") != std::string_view::npos ||
                     input.find("ransfer") != std::string_view::npos;
  if (!coded && !response.body.empty()) {
    FUZZ_CHECK(input.find(response.body) != std::string_view::npos);
  }
  return 0;
}

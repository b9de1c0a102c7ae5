// Raw bytes on one connection to the hub's HTTP front: the real routes, with the request checks
// they install, over the service and a temporary SQLite store, served by httplib on loopback
// (without TLS, which only carries the bytes). The input is sent whole, so several requests in it
// arrive pipelined, and "@T" in it stands for a valid bearer token, so signed-in routes are
// reached too. Every answer is a complete HTTP answer; none has status 500; every answer to a
// request but HEAD carries a JSON object (the hub answers nothing else: its icon route has no
// icon to give here); and every answer says no-store.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "fuzz/fuzz_support.hpp"
#include "hub/icon_service.hpp"
#include "hub/routes.hpp"
#include "hub/secrets.hpp"
#include "hub/service.hpp"
#include "hub/sqlite_store.hpp"

using namespace tainik;

namespace {

class FixedClock : public Clock {
 public:
  double now() const override { return 1'800'000'000; }
};

ServiceLimits limits() {
  ServiceLimits l;
  l.keyIterations = 1;
  l.wait = [](double) {};
  // Fuzzed sign-ins fail nearly always; the limits would soon refuse every one with 429.
  l.failuresPerAddress = 1 << 30;
  l.failuresPerLoginAndAddress = 1 << 30;
  return l;
}

struct Hub {
  Hub()
      : store(dir / "hub.db"),
        service(store, clock, limits()),
        icons(store, clock, [](const std::string&, std::size_t) { return std::nullopt; }) {
    const json::object account =
        service.registerAccount(compact(json::object{{"login", "anna"},
                                                     {"password", std::string(64, 'a')},
                                                     {"invite", service.createInvite()}}),
                                "127.0.0.1");
    token = std::string(account.at("token").as_string());
    accountId = service.signedIn(token).id;
    server.set_keep_alive_max_count(1000);
    // An input that stops halfway through a request ends with the connection's close.
    server.set_read_timeout(1, 0);
    installRoutes(server, service, icons);
    port = server.bind_to_any_port("127.0.0.1");
    FUZZ_CHECK(port > 0);
    listener = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  ~Hub() {
    server.stop();
    listener.join();
  }

  TempDir dir;
  FixedClock clock;
  SqliteStore store;
  Service service;
  IconService icons;
  httplib::Server server;
  int port = 0;
  std::thread listener;
  std::string token;
  std::int64_t accountId = 0;
};

struct Conversation {
  std::string answers;
  // The server ended the connection with a reset (it closed with bytes of ours unread): the
  // last answer may then be cut short on its way.
  bool reset = false;
};

// A connection to the hub. The hub closes first, so each connection leaves its pair of
// addresses waiting a minute, and at thousands of inputs a second the pairs from one source
// address run out: all of 127/8 is this machine, and the source moves through 60000 addresses
// of it. A pair still waiting can refuse a new connection now and then; another try takes
// another pair.
int connectTo(int port) {
  static std::uint32_t next = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(fd >= 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl((127u << 24) | (1u + next++ % 60000u));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      return fd;
    }
    ::close(fd);
  }
  std::fprintf(stderr, "cannot connect to the hub: %s\n", std::strerror(errno));
  std::abort();
}

// Sends `request` whole, says it is done, and returns all the server wrote until it closed.
Conversation converse(int port, const std::string& request) {
  const int fd = connectTo(port);
  // A writer thread: the server may answer, and fill its side, before it has read everything.
  std::thread writer([fd, &request] {
    for (std::size_t sent = 0; sent < request.size();) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
  });
  Conversation got;
  char buffer[16384];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
    got.answers.append(buffer, static_cast<std::size_t>(n));
  }
  got.reset = n < 0;
  writer.join();
  ::close(fd);
  return got;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Checks each answer in `stream` in turn.
void checkAnswers(std::string_view stream, bool mayHaveHead, bool reset) {
  while (!stream.empty()) {
    const std::size_t headEnd = stream.find("\r\n\r\n");
    if (reset && headEnd == std::string_view::npos) return;
    FUZZ_CHECK(headEnd != std::string_view::npos);
    FUZZ_CHECK(stream.substr(0, 9) == "HTTP/1.1 ");
    const std::string head = lower(stream.substr(0, headEnd + 2));
    const int status = std::atoi(head.c_str() + 9);
    FUZZ_CHECK(status >= 100 && status <= 599);
    FUZZ_CHECK(status != 500);
    stream.remove_prefix(headEnd + 4);
    if (status < 200) continue;  // "100 Continue" comes before the answer
    FUZZ_CHECK(head.find("\r\ncache-control: no-store\r\n") != std::string::npos);
    const std::size_t at = head.find("\r\ncontent-length: ");
    FUZZ_CHECK(at != std::string::npos);
    const std::size_t length = std::strtoull(head.c_str() + at + 18, nullptr, 10);
    if (mayHaveHead && (length > stream.size() || stream.substr(0, 1) != "{")) {
      continue;  // perhaps the answer to a HEAD, which has no body
    }
    if (reset && length > stream.size()) return;
    // httplib checks before each write that the peer has not closed, and this client closed
    // its sending side once the input was out: an answer whose body would follow the last
    // byte read then ends after its head. A client that waits for its answers never sees that.
    if (stream.empty()) return;
    FUZZ_CHECK(length <= stream.size());
    const auto body = parseJson(stream.substr(0, length));
    FUZZ_CHECK(body && body->is_object());
    stream.remove_prefix(length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Hub hub;
  // An input may have signed the token out.
  if (!hub.store.tokenAccount(sha256Hex(hub.token))) {
    hub.store.addToken(sha256Hex(hub.token), hub.accountId, "fuzz", 0);
  }
  std::string request(fuzz::asView(data, size));
  for (std::size_t at; (at = request.find("@T")) != std::string::npos;) {
    request.replace(at, 2, hub.token);
  }
  const Conversation c = converse(hub.port, request);
  checkAnswers(c.answers, request.find("HEAD") != std::string::npos, c.reset);
  return 0;
}

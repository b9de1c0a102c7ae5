#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The one HTTPS transport of the process, over libcurl: the account service's client and the
// icon fetcher both send their requests through it. Each caller picks its own policy (limits,
// redirects, trust, proxy, sockets) in a Request; nothing here chooses one for them.
namespace tainik::net {

// Runs libcurl's process-wide set-up, exactly once however many threads ask at the same time;
// false when it failed (every later call says the same). perform() calls it itself.
bool initCurl();

// SHA-256 of DER bytes as lower-case hex: how certificate pins are written.
std::string certificatePin(const std::string& der);

struct Request {
  std::string url;
  // Refuse the URL unless libcurl parses it as an absolute https URL, and send exactly what it
  // parsed, so that a caller's check of the URL and the transfer cannot read it apart. Without
  // it the URL is handed to libcurl as text; either way only https is ever spoken.
  bool checkHttpsUrl = false;
  // "GET", or any other method, which sends `body` (none: an empty body) as is.
  std::string method = "GET";
  std::optional<std::string_view> body{};
  // Header lines as libcurl takes them ("Name: value"; "Name:" drops one libcurl would add).
  std::vector<std::string> headers{};
  std::string userAgent{};

  // Seconds; 0 leaves libcurl's default (no limit for the whole transfer).
  long connectSeconds = 0;
  long totalSeconds = 0;
  // Aborts a transfer that moves less than a byte a second for this long; 0: never.
  long stalledSeconds = 0;
  // Answers whose body would pass this are refused, a declared length before any of it is read.
  std::optional<std::size_t> maxBody{};
  // Redirects followed (https only); 0 follows none and answers the redirect itself.
  long maxRedirects = 0;

  // With a pin (lower-case hex, see certificatePin) the server's leaf certificate alone decides:
  // no chain, host or trust store check, and no TLS session kept for later. Without one the
  // chain and the host name are checked against the system trust store, or `caFile` when set.
  std::string pin{};
  std::string caFile{};

  // No proxy from the environment (a proxy would connect to addresses the checks never see).
  bool noProxy = false;
  // Each connection new and closed after use: none is taken over from or left for another.
  bool freshConnection = false;
  // Sockets are opened here (close-on-exec), for connections only, asking `allowAddress` (when
  // set) about every address libcurl is about to connect to, redirects included.
  bool ownSockets = false;
  std::function<bool(const sockaddr&)> allowAddress{};
  // libcurl "host:port:connect-host:connect-port" entries.
  std::vector<std::string> connectTo{};
};

struct Response {
  // An answer came, complete, within every limit.
  bool answered = false;
  // The body passed Request::maxBody (and `answered` is false).
  bool tooLarge = false;
  long status = 0;
  // The final answer's body; empty unless `answered`.
  std::string body;
};

// A libcurl handle kept between requests, so that its live connection (and TLS session) serves
// the next request too. Requests through it may run on different threads, never two at once.
class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

 private:
  friend Response perform(const Request& request, Connection* connection);
  void* curl_;
};

// Sends one request and waits for its answer: run it on a worker, never on the loop. Through
// `connection` when given (its handle starts from default options each time), else on a handle
// of its own. Never throws; every failure is a response that did not answer.
Response perform(const Request& request, Connection* connection = nullptr);

}  // namespace tainik::net

#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "base/loop.hpp"

namespace httplib {
class SSLServer;
struct Request;
}  // namespace httplib

typedef struct ssl_st SSL;

namespace tainik {

struct ConnectionLimits {
  // Request threads. Each open connection holds one while it waits for a request, so there are
  // enough of them that the connections one address may keep cannot take them all.
  std::size_t workers = 64;
  // Connections one client address may hold at once; more are closed as soon as they arrive.
  std::size_t perAddress = 16;
  // Addresses exempt from that cap: trusted reverse proxies, which carry many clients'
  // connections.
  std::function<bool(const std::string& address)> uncapped;
  // From a connection's start, or the end of its previous answer, the next request's headers
  // must be in within this time; its body then within `bodySeconds`. The time the hub spends
  // answering does not count.
  double headerSeconds = 10;
  double bodySeconds = 60;
  // Bytes a connection may send, as TLS records, for a request's head and then for its body.
  // httplib keeps every header line it reads, so without a cap one client filled gigabytes.
  // The head's allowance is the header limit (kMaxHeaderBytes, checked exactly once the head is
  // in) with room for TLS framing and the handshake; the body's, the largest body plus a head.
  std::size_t headBytes = 96 * 1024;
  std::size_t bodyBytes = 16 * 1024 * 1024 + 96 * 1024;
};

// Keeps clients that send slowly or not at all from holding the hub's request threads: a
// deadline for each request to arrive whole, a cap on connections per address, and a pool of
// threads large enough for both. httplib reads with a timeout per read only, so a client sending
// a byte now and then would otherwise keep a thread for as long as it likes.
//
// It sees connections through OpenSSL: each TLS connection is registered when its handshake
// begins (before anything is read, so silent connections count too) and forgotten when httplib
// frees it, just before the socket is closed. A connection past its deadline has its socket shut
// down, which ends the read that holds the thread. Each connection also reads through a counter
// of its bytes: past its allowance the read fails, httplib answers the request it was reading
// (the routes make that 431 or 413 through `refusedStatus`), and the connection ends there.
// Must outlive the server it protects.
class ConnectionGuard {
 public:
  explicit ConnectionGuard(const Clock& clock, ConnectionLimits limits = {});
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  // Sets the server's thread pool and takes over its TLS context's info callback, pre-routing
  // handler and logger. Call before the server listens.
  void protect(httplib::SSLServer& server);

  // The pre-routing handler calls this once a request's head is in: its body's deadline and
  // allowance start. `protect` installs a handler that does; one installed later must too.
  void headIn(const httplib::Request& req);

  // Route handlers call this first: from here until the answer is written, the hub is working
  // and no deadline runs.
  void handling(const httplib::Request& req);

  // The request has been answered with a refusal that leaves its body unread: once the answer
  // is written the connection ends, so the body is never taken for a next request.
  void closeAfterAnswer(const httplib::Request& req);

  // The status for the request whose reading this thread's connection just stopped at its
  // allowance (431 for a head, 413 for a body), once; 0 when none was stopped.
  static int refusedStatus();

  // Shuts the connections whose deadline has passed. `start` runs it twice a second on a
  // thread of its own; tests call it after moving their clock.
  void sweep();
  void start();

  // Connections open from an address, for tests.
  std::size_t openFrom(const std::string& address);

  // OpenSSL's entry points; not for other callers.
  void began(SSL* ssl);
  void forget(SSL* ssl);

 private:
  struct Connection {
    int socket = -1;
    std::string address;
    double deadline = 0;
  };

  void setDeadline(const httplib::Request& req, double deadline);
  void addBudget(SSL* ssl);

  const Clock& clock_;
  const ConnectionLimits limits_;
  const int sslIndex_;
  std::mutex mutex_;
  std::unordered_map<const SSL*, Connection> open_;
  std::map<std::string, std::size_t> perAddress_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread sweeper_;
};

}  // namespace tainik

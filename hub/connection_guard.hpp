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
};

// Keeps clients that send slowly or not at all from holding the hub's request threads: a
// deadline for each request to arrive whole, a cap on connections per address, and a pool of
// threads large enough for both. httplib reads with a timeout per read only, so a client sending
// a byte now and then would otherwise keep a thread for as long as it likes.
//
// It sees connections through OpenSSL: each TLS connection is registered when its handshake
// begins (before anything is read, so silent connections count too) and forgotten when httplib
// frees it, just before the socket is closed. A connection past its deadline has its socket shut
// down, which ends the read that holds the thread. Must outlive the server it protects.
class ConnectionGuard {
 public:
  explicit ConnectionGuard(const Clock& clock, ConnectionLimits limits = {});
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  // Sets the server's thread pool and takes over its TLS context's info callback, pre-routing
  // handler and logger. Call before the server listens.
  void protect(httplib::SSLServer& server);

  // Route handlers call this first: from here until the answer is written, the hub is working
  // and no deadline runs.
  void handling(const httplib::Request& req);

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

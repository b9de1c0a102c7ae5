#include "hub/connection_guard.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <chrono>
#include <limits>

namespace tainik {
namespace {

constexpr double kNever = std::numeric_limits<double>::infinity();

// Where the SSL_CTX keeps its guard, for the info callback, which gets no argument of its own.
int contextIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Called as OpenSSL frees a connection that the guard registered.
void forgetOnFree(void* parent, void* registered, CRYPTO_EX_DATA*, int, long, void*) {
  if (registered == nullptr) return;
  static_cast<ConnectionGuard*>(registered)->forget(static_cast<SSL*>(parent));
}

void onInfo(const SSL* ssl, int where, int) {
  if ((where & SSL_CB_HANDSHAKE_START) == 0) return;
  auto* guard =
      static_cast<ConnectionGuard*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), contextIndex()));
  // OpenSSL hands callbacks a const connection; registering it is bookkeeping of the guard's
  // own, attached to the connection.
  if (guard != nullptr) guard->began(const_cast<SSL*>(ssl));
}

std::string peerAddress(int socket) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
  } else if (peer.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, text, sizeof text);
  }
  return text;
}

}  // namespace

ConnectionGuard::ConnectionGuard(const Clock& clock, ConnectionLimits limits)
    : clock_(clock),
      limits_(limits),
      sslIndex_(SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, forgetOnFree)) {}

ConnectionGuard::~ConnectionGuard() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
}

void ConnectionGuard::protect(httplib::SSLServer& server) {
  const std::size_t workers = limits_.workers;
  server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  SSL_CTX_set_ex_data(server.ssl_context(), contextIndex(), this);
  SSL_CTX_set_info_callback(server.ssl_context(), onInfo);
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    setDeadline(req, clock_.now() + limits_.bodySeconds);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_logger([this](const httplib::Request& req, const httplib::Response&) {
    setDeadline(req, clock_.now() + limits_.headerSeconds);
  });
}

void ConnectionGuard::began(SSL* ssl) {
  // A renegotiation starts a handshake again on a connection already counted.
  if (SSL_get_ex_data(ssl, sslIndex_) != nullptr) return;
  const int socket = SSL_get_fd(ssl);
  const std::string address = peerAddress(socket);
  std::lock_guard lock(mutex_);
  std::size_t& count = perAddress_[address];
  if (count >= limits_.perAddress && !(limits_.uncapped && limits_.uncapped(address))) {
    if (count == 0) perAddress_.erase(address);
    // The handshake then fails at its first read, and httplib closes the socket.
    shutdown(socket, SHUT_RDWR);
    return;
  }
  ++count;
  open_[ssl] = Connection{socket, address, clock_.now() + limits_.headerSeconds};
  SSL_set_ex_data(ssl, sslIndex_, this);
}

void ConnectionGuard::forget(SSL* ssl) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(ssl);
  if (it == open_.end()) return;
  auto count = perAddress_.find(it->second.address);
  if (count != perAddress_.end() && --count->second == 0) perAddress_.erase(count);
  open_.erase(it);
}

void ConnectionGuard::setDeadline(const httplib::Request& req, double deadline) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(req.ssl);
  if (it != open_.end()) it->second.deadline = deadline;
}

void ConnectionGuard::handling(const httplib::Request& req) { setDeadline(req, kNever); }

void ConnectionGuard::sweep() {
  const double now = clock_.now();
  std::lock_guard lock(mutex_);
  // The socket is still open here: httplib closes it only after freeing the connection, and
  // freeing waits for this lock to leave the table.
  for (auto& [ssl, connection] : open_) {
    if (connection.deadline > now) continue;
    shutdown(connection.socket, SHUT_RDWR);
    connection.deadline = kNever;
  }
}

void ConnectionGuard::start() {
  sweeper_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopping_; })) {
      lock.unlock();
      sweep();
      lock.lock();
    }
  });
}

std::size_t ConnectionGuard::openFrom(const std::string& address) {
  std::lock_guard lock(mutex_);
  auto it = perAddress_.find(address);
  return it == perAddress_.end() ? 0 : it->second;
}

}  // namespace tainik

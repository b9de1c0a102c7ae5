#include "hub/connection_guard.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>
#include <utility>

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

// What a connection may still read in the part of a request it is in. Used only by the
// connection's own thread: httplib reads, routes and answers a connection on one thread.
struct ReadBudget {
  std::size_t left = 0;
  int refusal = 0;  // the status a stopped read stands for: 431 in a head, 413 in a body
  bool stopped = false;
  bool closeAfterAnswer = false;
};

// The last stop on this thread, for the error handler that answers the request it cut short.
thread_local int stoppedStatus = 0;

int budgetRead(BIO* bio, char* out, int size) {
  auto* budget = static_cast<ReadBudget*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (!budget->stopped && budget->left == 0) {
    budget->stopped = true;
    stoppedStatus = budget->refusal;
  }
  // Without a retry flag OpenSSL takes this for a failed read of the socket, not for the
  // peer's close: the connection can still write its answer.
  if (budget->stopped || size <= 0) return 0;
  const int asked = static_cast<int>(std::min<std::size_t>(budget->left, size));
  const int n = BIO_read(BIO_next(bio), out, asked);
  if (n > 0) {
    budget->left -= static_cast<std::size_t>(n);
  } else {
    BIO_copy_next_retry(bio);
  }
  return n;
}

int budgetWrite(BIO* bio, const char* in, int size) {
  BIO_clear_retry_flags(bio);
  const int n = BIO_write(BIO_next(bio), in, size);
  if (n <= 0) BIO_copy_next_retry(bio);
  return n;
}

long budgetControl(BIO* bio, int command, long number, void* pointer) {
  BIO* next = BIO_next(bio);
  return next == nullptr ? 0 : BIO_ctrl(next, command, number, pointer);
}

// OpenSSL calls these from C: nothing may throw through it.
int budgetCreate(BIO* bio) {
  auto* budget = new (std::nothrow) ReadBudget;
  if (budget == nullptr) return 0;
  BIO_set_data(bio, budget);
  BIO_set_init(bio, 1);
  return 1;
}

int budgetDestroy(BIO* bio) {
  delete static_cast<ReadBudget*>(BIO_get_data(bio));
  BIO_set_data(bio, nullptr);
  return 1;
}

int budgetType() {
  static const int type = BIO_get_new_index() | BIO_TYPE_FILTER;
  return type;
}

const BIO_METHOD* budgetMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(budgetType(), "tainik read budget");
    BIO_meth_set_read(m, budgetRead);
    BIO_meth_set_write(m, budgetWrite);
    BIO_meth_set_ctrl(m, budgetControl);
    BIO_meth_set_create(m, budgetCreate);
    BIO_meth_set_destroy(m, budgetDestroy);
    return m;
  }();
  return method;
}

ReadBudget* budgetOf(const SSL* ssl) {
  if (ssl == nullptr) return nullptr;
  BIO* bio = SSL_get_rbio(ssl);
  if (bio == nullptr || BIO_method_type(bio) != budgetType()) return nullptr;
  return static_cast<ReadBudget*>(BIO_get_data(bio));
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
    headIn(req);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_logger([this](const httplib::Request& req, const httplib::Response&) {
    setDeadline(req, clock_.now() + limits_.headerSeconds);
    if (ReadBudget* budget = budgetOf(req.ssl)) {
      budget->left = limits_.headBytes;
      budget->refusal = 431;
      // Reads stop without a status: the next request never began. httplib would first wait
      // for the client to send more; the shutdown wakes it at once, after the answer has left.
      if (budget->closeAfterAnswer) {
        budget->stopped = true;
        shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
      }
    }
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
  addBudget(ssl);
}

// Puts the counter between OpenSSL and the socket: it sees TLS records, so the handshake and
// framing count too, which the allowances leave room for.
void ConnectionGuard::addBudget(SSL* ssl) {
  // A thread's last connection may have ended in the middle of a stopped read.
  stoppedStatus = 0;
  BIO* socketBio = SSL_get_rbio(ssl);
  BIO* budget = BIO_new(budgetMethod());
  if (socketBio == nullptr || budget == nullptr) {
    BIO_free(budget);
    return;
  }
  auto* state = static_cast<ReadBudget*>(BIO_get_data(budget));
  state->left = limits_.headBytes;
  state->refusal = 431;
  // The socket BIO stays the write side's too; the chain holds a reference of its own, which
  // SSL_set0_rbio gives back for the read side.
  BIO_up_ref(socketBio);
  BIO_push(budget, socketBio);
  SSL_set0_rbio(ssl, budget);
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

void ConnectionGuard::headIn(const httplib::Request& req) {
  setDeadline(req, clock_.now() + limits_.bodySeconds);
  if (ReadBudget* budget = budgetOf(req.ssl)) {
    budget->left = limits_.bodyBytes;
    budget->refusal = 413;
  }
}

void ConnectionGuard::handling(const httplib::Request& req) { setDeadline(req, kNever); }

void ConnectionGuard::closeAfterAnswer(const httplib::Request& req) {
  if (ReadBudget* budget = budgetOf(req.ssl)) budget->closeAfterAnswer = true;
}

int ConnectionGuard::refusedStatus() { return std::exchange(stoppedStatus, 0); }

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

#pragma once

#include <sys/types.h>

#include <map>
#include <memory>

#include "base/secret_string.hpp"
#include "platform/local_server.hpp"

namespace tainik {

// The LocalServer over a Unix domain socket, watched from GLib's default main context, which is
// the loop's (GlibLoop). A peer is let in only when the kernel vouches (SO_PEERCRED) that it runs
// as `user`, this process's own user unless a test says otherwise. Sockets are non-blocking: a
// slow reader's bytes wait in memory that is wiped when they have gone.
class UnixSocketServer final : public LocalServer {
 public:
  explicit UnixSocketServer(uid_t user);
  UnixSocketServer();
  UnixSocketServer(const UnixSocketServer&) = delete;
  UnixSocketServer& operator=(const UnixSocketServer&) = delete;
  ~UnixSocketServer() override;

  void listen(const std::filesystem::path& path, Handlers handlers) override;
  void stop() override;
  bool listening() const override { return listenFd_ >= 0; }
  void send(ConnectionId id, std::string_view bytes) override;
  void close(ConnectionId id) override;

 private:
  struct Connection {
    int fd = -1;
    unsigned readWatch = 0;
    unsigned writeWatch = 0;
    SecretString pending;  // queued, not yet written
    bool closing = false;
    bool broken = false;  // a write failed; the read watch ends it
  };
  struct Watch;

  void accept();
  void readable(ConnectionId id);
  void writable(ConnectionId id);
  // Writes what is queued; false when the connection broke.
  bool flush(Connection& c);
  void drop(ConnectionId id, bool tell);

  uid_t user_;
  std::filesystem::path path_;
  Handlers handlers_;
  int listenFd_ = -1;
  unsigned acceptWatch_ = 0;
  ConnectionId nextId_ = 1;
  std::map<ConnectionId, Connection> connections_;
  // Callbacks hold this weakly: a watch that fires as the server goes does nothing.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace tainik

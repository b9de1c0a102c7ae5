#include "platform/linux/unix_socket_server.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>

#include "base/secure.hpp"
#include "base/vault_error.hpp"

namespace tainik {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

sockaddr_un addressOf(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) {
    throw VaultError("Путь к сокету для браузеров слишком длинный: " + text);
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// The folder holds the socket, so only its owner may enter it: another user who could list or
// replace its entries could stand in for the app.
void prepareFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw VaultError("Не удалось создать папку " + folder.string());
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    throw VaultError("Папка " + folder.string() + " чужая или не папка");
  }
  if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    throw VaultError("Не удалось закрыть доступ к папке " + folder.string());
  }
}

// Whether a program answers at `path`: a socket a crashed app left behind does not, and is
// replaced; one that answers belongs to a running app, which keeps it.
bool answers(const sockaddr_un& address) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

struct UnixSocketServer::Watch {
  UnixSocketServer* server;
  std::weak_ptr<char> alive;
  ConnectionId id;  // 0 for the listening socket
  bool write;
};

UnixSocketServer::UnixSocketServer(uid_t user) : user_(user) {}
UnixSocketServer::UnixSocketServer() : UnixSocketServer(::geteuid()) {}

UnixSocketServer::~UnixSocketServer() { stop(); }

namespace {

unsigned watchFd(int fd, GIOCondition condition, void* watch, void (*release)(void*),
                 gboolean (*fire)(int, GIOCondition, void*)) {
  return g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, condition, fire, watch, release);
}

}  // namespace

void UnixSocketServer::listen(const std::filesystem::path& path, Handlers handlers) {
  stop();
  prepareFolder(path.parent_path());
  const sockaddr_un address = addressOf(path);
  if (answers(address)) throw VaultError("Браузеры уже обслуживает другая копия Тайника");
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw VaultError("Не удалось открыть сокет для браузеров");
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    throw VaultError("Не удалось открыть сокет для браузеров: " + path.string());
  }
  listenFd_ = fd;
  path_ = path;
  handlers_ = std::move(handlers);
  acceptWatch_ = watchFd(
      fd, G_IO_IN, new Watch{this, alive_, 0, false},
      [](void* w) { delete static_cast<Watch*>(w); },
      [](int, GIOCondition, void* data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        if (!w->alive.expired()) w->server->accept();
        return G_SOURCE_CONTINUE;
      });
}

void UnixSocketServer::stop() {
  while (!connections_.empty()) drop(connections_.begin()->first, false);
  if (listenFd_ < 0) return;
  g_source_remove(acceptWatch_);
  acceptWatch_ = 0;
  ::close(listenFd_);
  listenFd_ = -1;
  ::unlink(path_.c_str());
}

void UnixSocketServer::accept() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // none left (EAGAIN), or one that went before it was taken
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof(peer) ||
        peer.uid != user_) {
      ::close(fd);
      continue;
    }
    const ConnectionId id = nextId_++;
    Connection& c = connections_[id];
    c.fd = fd;
    c.readWatch = watchFd(
        fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        new Watch{this, alive_, id, false}, [](void* w) { delete static_cast<Watch*>(w); },
        [](int, GIOCondition, void* data) -> gboolean {
          auto* w = static_cast<Watch*>(data);
          if (!w->alive.expired()) w->server->readable(w->id);
          return G_SOURCE_CONTINUE;  // drop() removes the source when the connection goes
        });
    if (handlers_.opened) handlers_.opened(id);
  }
}

void UnixSocketServer::readable(ConnectionId id) {
  auto found = connections_.find(id);
  if (found == connections_.end()) return;
  std::array<char, kReadChunk> buffer;
  const ssize_t n = ::read(found->second.fd, buffer.data(), buffer.size());
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    drop(id, true);
    return;
  }
  // A handler that throws must not unwind through GLib: the connection it broke on goes.
  try {
    if (!found->second.closing && handlers_.received) {
      handlers_.received(id, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
  } catch (...) {
    drop(id, true);
  }
  wipe(buffer.data(), static_cast<std::size_t>(n));
  // The handler opened boxes and parsed what they held in frames now gone; GLib called this, not
  // the loop's own task runner, which scrubs after each task.
  scrubStack();
}

void UnixSocketServer::send(ConnectionId id, std::string_view bytes) {
  auto found = connections_.find(id);
  if (found == connections_.end() || found->second.closing || found->second.broken) return;
  Connection& c = found->second;
  c.pending.append(bytes);
  if (c.writeWatch != 0) return;  // already waiting for room
  if (!flush(c)) {
    // Told through the read watch, which sees the end at once: a handler that sends must not
    // find its connection gone under it.
    c.pending.wipeAll();
    c.closing = false;
    ::shutdown(c.fd, SHUT_RDWR);
    c.broken = true;
    return;
  }
  if (c.pending.empty()) return;
  c.writeWatch = watchFd(
      c.fd, G_IO_OUT, new Watch{this, alive_, id, true},
      [](void* w) { delete static_cast<Watch*>(w); },
      [](int, GIOCondition, void* data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        if (!w->alive.expired()) w->server->writable(w->id);
        return G_SOURCE_CONTINUE;
      });
}

bool UnixSocketServer::flush(Connection& c) {
  std::size_t written = 0;
  while (written < c.pending.size()) {
    const ssize_t n =
        ::send(c.fd, c.pending.data() + written, c.pending.size() - written, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  wipe(c.pending.data(), written);
  c.pending.erase(0, written);
  return true;
}

void UnixSocketServer::writable(ConnectionId id) {
  auto found = connections_.find(id);
  if (found == connections_.end()) return;
  Connection& c = found->second;
  if (!flush(c)) {
    drop(id, true);
    return;
  }
  if (!c.pending.empty()) return;
  g_source_remove(c.writeWatch);
  c.writeWatch = 0;
  if (c.closing) drop(id, false);
}

void UnixSocketServer::close(ConnectionId id) {
  auto found = connections_.find(id);
  if (found == connections_.end()) return;
  found->second.closing = true;
  if (found->second.pending.empty()) drop(id, false);
}

void UnixSocketServer::drop(ConnectionId id, bool tell) {
  auto found = connections_.find(id);
  if (found == connections_.end()) return;
  Connection& c = found->second;
  const bool told = tell && !c.closing;
  if (c.readWatch != 0) g_source_remove(c.readWatch);
  if (c.writeWatch != 0) g_source_remove(c.writeWatch);
  ::close(c.fd);
  connections_.erase(found);
  if (told && handlers_.closed) handlers_.closed(id);
}

}  // namespace tainik

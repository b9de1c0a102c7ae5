#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace tainik {

// A listening stream socket for other programs of the same user on this computer (the browser's
// native messaging host). Connections are named by ids; bytes flow in both directions as they
// come, with no framing of their own. Loop thread only: every handler runs on the loop, and
// every call is made there. A connection from another user is refused before any handler hears
// of it.
class LocalServer {
 public:
  using ConnectionId = std::uint64_t;
  struct Handlers {
    std::function<void(ConnectionId)> opened;
    // What arrived; the view is wiped once the handler returns, so it keeps no copy it does not
    // wipe itself.
    std::function<void(ConnectionId, std::string_view bytes)> received;
    // The peer went away or the connection broke; not called for close().
    std::function<void(ConnectionId)> closed;
  };

  virtual ~LocalServer() = default;

  // Listens at `path`, making its folder (0700, refused when it exists with other permissions
  // or another owner) and the socket (0600); a socket left there by a program that has gone is
  // replaced, one that still answers is not. Throws VaultError when it cannot.
  virtual void listen(const std::filesystem::path& path, Handlers handlers) = 0;
  // Closes every connection and the socket, removing its file.
  virtual void stop() = 0;
  virtual bool listening() const = 0;
  // Queues `bytes` to be written; an unknown or closed id is ignored.
  virtual void send(ConnectionId id, std::string_view bytes) = 0;
  // Closes one connection once what was queued for it has been written.
  virtual void close(ConnectionId id) = 0;
};

}  // namespace tainik

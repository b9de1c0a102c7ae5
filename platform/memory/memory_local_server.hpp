#pragma once

#include <map>
#include <set>
#include <string>

#include "platform/local_server.hpp"

namespace tainik {

// A LocalServer with no socket, for tests: the test plays the peers. Handlers run at once, on
// the test's thread, which stands for the loop.
class MemoryLocalServer final : public LocalServer {
 public:
  void listen(const std::filesystem::path& path, Handlers handlers) override;
  void stop() override;
  bool listening() const override { return listening_; }
  void send(ConnectionId id, std::string_view bytes) override;
  void close(ConnectionId id) override;

  // A peer arrives; its id.
  ConnectionId connect();
  // The peer sends bytes.
  void deliver(ConnectionId id, std::string_view bytes);
  // The peer goes away.
  void hangUp(ConnectionId id);
  // Takes what the server wrote to a peer since the last call.
  std::string take(ConnectionId id);
  bool open(ConnectionId id) const { return open_.contains(id); }

  std::filesystem::path path;

 private:
  Handlers handlers_;
  bool listening_ = false;
  ConnectionId next_ = 1;
  std::set<ConnectionId> open_;
  std::map<ConnectionId, std::string> written_;
};

}  // namespace tainik

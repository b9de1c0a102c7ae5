/*
 * Plays the server's side with a set of open ids and a buffer of written bytes per id, calling the
 * handlers directly from connect(), deliver() and hangUp().
 */
#include "platform/memory/memory_local_server.hpp"

namespace tainik {

void MemoryLocalServer::listen(const std::filesystem::path& at, Handlers handlers) {
  path = at;
  handlers_ = std::move(handlers);
  listening_ = true;
}

void MemoryLocalServer::stop() {
  open_.clear();
  listening_ = false;
}

void MemoryLocalServer::send(ConnectionId id, std::string_view bytes) {
  if (open_.contains(id)) written_[id].append(bytes);
}

// What was already written stays in its buffer, so take() can still fetch it after the close.
void MemoryLocalServer::close(ConnectionId id) { open_.erase(id); }

LocalServer::ConnectionId MemoryLocalServer::connect() {
  const ConnectionId id = next_++;
  if (!listening_) return id;  // nobody listens: the peer is never open
  // The id is open before the handler hears of it, so the handler may send to it or close it at
  // once.
  open_.insert(id);
  if (handlers_.opened) handlers_.opened(id);
  return id;
}

void MemoryLocalServer::deliver(ConnectionId id, std::string_view bytes) {
  if (open_.contains(id) && handlers_.received) handlers_.received(id, bytes);
}

void MemoryLocalServer::hangUp(ConnectionId id) {
  // Only an id that was still open is reported, so a hang-up after close() stays silent.
  if (open_.erase(id) != 0 && handlers_.closed) handlers_.closed(id);
}

std::string MemoryLocalServer::take(ConnectionId id) {
  auto found = written_.find(id);
  if (found == written_.end()) return "";
  std::string out = std::move(found->second);
  written_.erase(found);
  return out;
}

}  // namespace tainik

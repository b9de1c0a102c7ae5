#pragma once

#include <httplib.h>

#include <atomic>

namespace tainik {

// Stopping the hub without cutting the requests it has taken. httplib's own stop() lets a request
// that is being read finish, but one that has arrived and waits for its connection's thread to
// pick it up is dropped unanswered. So the hub stops the other way: the listening socket is shut,
// which ends the accept loop; every connection already taken is then served to the end of the
// request it carries, answered with "Connection: close" so that the client takes its next request
// elsewhere, and the server returns once the last connection has closed or fallen idle.
class GracefulStop {
 public:
  // Before the server binds: notes the listening socket as the server makes it (with httplib's
  // usual options) and marks answers while stopping.
  void watch(httplib::Server& server);
  // Stops taking connections. Safe from any thread, any number of times, also before the
  // server listens (its accept loop then ends at once).
  void begin();
  bool stopping() const { return stopping_; }

 private:
  std::atomic<int> listener_ = -1;
  std::atomic<bool> stopping_ = false;
};

}  // namespace tainik

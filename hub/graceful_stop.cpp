#include "hub/graceful_stop.hpp"

#include <sys/socket.h>

namespace tainik {

void GracefulStop::watch(httplib::Server& server) {
  server.set_socket_options([this](socket_t socket) {
    httplib::default_socket_options(socket);
    listener_ = socket;
  });
  server.set_post_routing_handler([this](const httplib::Request&, httplib::Response& res) {
    if (stopping_) res.set_header("Connection", "close");
  });
}

void GracefulStop::begin() {
  stopping_ = true;
  // Shutting the socket down, rather than closing it, wakes the accept loop without freeing the
  // descriptor's number for reuse while httplib still holds it; httplib closes it on its way out.
  if (const int socket = listener_; socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

}  // namespace tainik

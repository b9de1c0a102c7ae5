#pragma once

#include <cstddef>
#include <vector>

#include "hub/client_address.hpp"

namespace httplib {
class Server;
}

namespace tainik {

class ConnectionGuard;
class IconService;
class Service;

// Requests larger than this are refused with 413 before they reach the service: a push of 100
// sealed records is far smaller, and a client gone wrong must not fill the server's memory.
constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

struct RouteOptions {
  // With a guard, each handler tells it when its request has arrived whole.
  ConnectionGuard* guard = nullptr;
  // Reverse proxies whose X-Forwarded-For names the client (see clientAddress).
  std::vector<AddressRange> trustedProxies;
};

// Puts the hub's HTTP API on `server`: the routes call `service` and `icons`, which must outlive
// the server, and every refusal, unknown path or failure is answered with a JSON {"error": ...}.
// `GET /v1/health` answers 200 while the database answers and 503 when it does not, for load
// balancers.
void installRoutes(httplib::Server& server, Service& service, IconService& icons,
                   RouteOptions options = {});

}  // namespace tainik

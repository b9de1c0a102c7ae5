#pragma once

#include <sys/socket.h>

namespace tainik {

// True only for globally routable unicast addresses (IPv4 and IPv6): false for loopback,
// private, shared (100.64/10), link-local, unique-local, multicast, unspecified, documentation
// and other reserved ranges, and for IPv4 addresses carried in IPv6 (mapped, NAT64, 6to4) when
// the IPv4 address is not global. A server that fetches addresses chosen by its users connects
// only to these.
bool isGlobalAddress(const sockaddr& address);

}  // namespace tainik

#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "icons/address_guard.hpp"

namespace tainik::icons {

// Every address allowed: only for tests whose sites are local servers, and for a hub started
// with --allow-private-addresses. Never a default.
inline bool anyAddress(const sockaddr&) { return true; }

struct WebFetchOptions {
  // Asked before every connection, redirects included, with the address about to be used; the
  // connection is then made to that very address. False refuses it (the fetch then gives
  // nothing). Sites named by item URLs, imports and other devices are fetched from the user's
  // machine, so by default only globally routable addresses are reached: never the machine
  // itself, its network or a cloud's metadata service. Empty: every address is allowed.
  std::function<bool(const sockaddr&)> allowAddress = isGlobalAddress;
  // For tests only: libcurl "host:port:connect-host:connect-port" entries that send a domain
  // to a local server, and a CA file that replaces the system trust store.
  std::vector<std::string> connectTo{};
  std::string caFile{};
};

// GET over https only (redirects followed, also https only), without cookies, caches or stored
// credentials, through the environment's proxy only when neither an address check nor a name
// mapping is set (so, by default, never); 6 s to make progress, 12 s for the whole transfer. The
// body of an answer with status exactly 200 and 1..limit bytes, else nothing; a larger body is
// refused, not cut. Never throws. Safe to call from several threads at once.
class WebFetcher {
 public:
  explicit WebFetcher(WebFetchOptions options = {});
  std::optional<std::string> operator()(const std::string& url, std::size_t limit) const;

 private:
  WebFetchOptions options_;
};

}  // namespace tainik::icons

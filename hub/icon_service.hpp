#pragma once

#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/loop.hpp"
#include "hub/store.hpp"
#include "icons/icon_search.hpp"
#include "icons/web_fetch.hpp"

namespace tainik {

struct IconLimits {
  double iconLifetimeSeconds = 30 * 24 * 3600.0;
  double missLifetimeSeconds = 24 * 3600.0;
  // Request threads inside icon lookups at once, waiting ones included. Lookups wait on other
  // people's web sites for seconds; the rest of the server's threads stay free for sync.
  int lookups = 3;
  // One lookup makes at most this many requests and starts none after this many seconds, so
  // that a home page full of slow links cannot hold a thread for long.
  int fetches = 6;
  double lookupSeconds = 15;
};

struct Icon {
  std::string bytes;
  std::string type;  // the MIME type of the bytes
};

// Finds site icons for signed-in devices (the caller checks the token): from the store's cache,
// otherwise on the site itself through `fetch`, remembering icons and failures for a while.
// Free of HTTP like Service. Safe to call from many request threads at once: a small table under
// a mutex counts the lookups under way and lets requests for the same domain share one.
class IconService {
 public:
  IconService(Store& store, const Clock& clock, icons::Fetch fetch, IconLimits limits = {});

  // The icon of `domain` as the request named it. HubError 404 when the domain is not a plain
  // DNS name or its site has no icon, 503 when as many lookups as allowed are under way.
  // Storage failures pass through as other exceptions.
  Icon icon(std::string_view domain);

  // Requests inside lookups now, those waiting for another's answer included.
  int lookupsUnderWay();

 private:
  std::optional<std::string> lookUp(const std::string& domain);
  std::int64_t nowMs() const;

  Store& store_;
  const Clock& clock_;
  icons::Fetch fetch_;
  IconLimits limits_;
  std::mutex mutex_;
  int busy_ = 0;
  std::map<std::string, std::shared_future<std::optional<std::string>>, std::less<>> underWay_;
};

// The fetcher the running hub looks for icons with: https only and, unless
// `allowPrivateAddresses`, connecting to global addresses only, so that a signed-in user cannot
// make the hub reach into its own network (routers, cloud metadata, itself). The exception is
// for tests on one machine and never for a real server. `options` gives the tests' name mapping
// and CA file; its own address check is replaced.
icons::WebFetcher siteFetcher(bool allowPrivateAddresses, icons::WebFetchOptions options = {});

}  // namespace tainik

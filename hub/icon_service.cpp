/*
 * Answers icon requests from the store's cache or, failing that, by a bounded lookup on the site.
 * A request passes through the domain check, the cache and then the slot count; after that it
 * either runs the lookup or waits on the shared future of one already running for that domain. The
 * lookup writes its outcome to the store before the future is fulfilled. The mutex covers only the
 * slot count and the table of futures, never a fetch.
 */
#include "hub/icon_service.hpp"

#include <cmath>
#include <exception>
#include <utility>

#include "hub/hub_error.hpp"
#include "icons/address_guard.hpp"
#include "icons/icon_rules.hpp"

namespace tainik {
namespace {

const char* const kNoIcon = "Значка нет";
const char* const kBusy = "Сервер занят, попробуйте позже";

std::int64_t milliseconds(double seconds) { return static_cast<std::int64_t>(seconds * 1000.0); }

}  // namespace

IconService::IconService(Store& store, const Clock& clock, icons::Fetch fetch, IconLimits limits)
    : store_(store), clock_(clock), fetch_(std::move(fetch)), limits_(limits) {}

std::int64_t IconService::nowMs() const {
  return static_cast<std::int64_t>(std::floor(clock_.now() * 1000.0));
}

Icon IconService::icon(std::string_view requested) {
  const auto domain = icons::iconDomain(requested);
  if (!domain) throw HubError(404, kNoIcon);

  std::optional<std::string> bytes;
  // A remembered miss is an entry without bytes: it skips the lookup and ends in the 404 below.
  // The comparison is strict, so an entry is stale at the very millisecond it expires.
  if (auto cached = store_.icon(*domain); cached && cached->expires > nowMs()) {
    bytes = std::move(cached->bytes);
  } else {
    std::promise<std::optional<std::string>> promise;
    std::shared_future<std::optional<std::string>> result;
    bool mine = false;
    {
      std::lock_guard lock(mutex_);
      // Refusing at once rather than queueing: a queued request would hold its thread anyway.
      if (busy_ >= limits_.lookups) throw HubError(503, kBusy);
      ++busy_;
      if (auto it = underWay_.find(*domain); it != underWay_.end()) {
        result = it->second;
      } else {
        result = promise.get_future().share();
        underWay_.emplace(*domain, result);
        mine = true;
      }
    }
    // Frees the slot on return and on exception alike. It lives until result.get() is done, so
    // waiting requests count as busy too.
    struct Leave {
      IconService& self;
      const std::string& domain;
      bool mine;
      ~Leave() {
        std::lock_guard lock(self.mutex_);
        --self.busy_;
        // Gone only once the answer is stored, so a request that comes later finds it there.
        if (mine) self.underWay_.erase(domain);
      }
    } leave{*this, *domain, mine};
    if (mine) {
      try {
        promise.set_value(lookUp(*domain));
      } catch (...) {
        // Without this the waiting requests would get a broken promise instead of the real error,
        // such as a storage failure.
        promise.set_exception(std::current_exception());
      }
    }
    bytes = result.get();
  }

  const auto type = bytes ? icons::mime(*bytes) : std::nullopt;
  if (!type) throw HubError(404, kNoIcon);
  return Icon{std::move(*bytes), std::string(*type)};
}

int IconService::lookupsUnderWay() {
  std::lock_guard lock(mutex_);
  return busy_;
}

std::optional<std::string> IconService::lookUp(const std::string& domain) {
  int left = limits_.fetches;
  const double deadline = clock_.now() + limits_.lookupSeconds;
  const icons::Fetch budgeted = [&](const std::string& url, std::size_t limit) {
    // Only starts are limited: a fetch begun just before the deadline may end after it. A refused
    // fetch looks like one without an answer, so the search goes on to its end.
    if (left <= 0 || clock_.now() >= deadline) return std::optional<std::string>();
    --left;
    return fetch_(url, limit);
  };
  auto found = icons::findIcon(domain, budgeted);
  const double lifetime = found ? limits_.iconLifetimeSeconds : limits_.missLifetimeSeconds;
  const std::int64_t now = nowMs();
  store_.putIcon(domain, CachedIcon{found, now + milliseconds(lifetime)}, now);
  return found;
}

icons::WebFetcher siteFetcher(bool allowPrivateAddresses, icons::WebFetchOptions options) {
  // Overwrites whatever check the caller put in the options.
  options.allowAddress = allowPrivateAddresses ? icons::anyAddress : isGlobalAddress;
  return icons::WebFetcher(std::move(options));
}

}  // namespace tainik

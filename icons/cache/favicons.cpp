#include "icons/cache/favicons.hpp"

#include "icons/cache/icon_cache.hpp"
#include "icons/icon_rules.hpp"

namespace tainik::icons {

Favicons::Favicons(Loop& loop, std::filesystem::path folder, Fetch fetch)
    : loop_(loop),
      folder_(std::move(folder)),
      fetch_(std::make_shared<const Fetch>(std::move(fetch))) {}

void Favicons::get(const std::string& domain, Answer done) {
  const auto d = iconDomain(domain);
  if (!d) {
    done(std::nullopt);
    return;
  }
  auto [it, fresh] = callers_.try_emplace(*d);
  it->second.push_back(std::move(done));
  if (!fresh) return;  // joins the lookup already queued or running
  waiting_.push_back(*d);
  startWaiting();
}

void Favicons::startWaiting() {
  // A page of hundreds of items asks for all their icons at once; only a few sites are
  // contacted at a time, so the workers and the network stay free for everything else.
  while (running_ < kLookups && !waiting_.empty()) {
    const std::string domain = std::move(waiting_.front());
    waiting_.pop_front();
    ++running_;
    lookUp(domain);
  }
}

void Favicons::lookUp(const std::string& domain) {
  // The worker gets values only: the cache's folder, the fetcher and the time of asking.
  loop_.background<SiteResult>(
      [cache = IconCache(folder_), fetch = fetch_, domain, now = loop_.now()] {
        cache.prepare();
        if (auto bytes = cache.icon(domain)) {
          return SiteResult{dataUrl(*mime(*bytes), *bytes), true};
        }
        if (cache.marked(domain, now)) return SiteResult{std::nullopt, true};
        if (auto bytes = findIcon(domain, *fetch)) {
          cache.storeIcon(domain, *bytes);
          return SiteResult{dataUrl(*mime(*bytes), *bytes), true};
        }
        return SiteResult{};
      },
      [this, alive = std::weak_ptr<char>(alive_), domain,
       generation = generation_](Outcome<SiteResult> outcome) {
        if (alive.expired()) return;
        if (generation != generation_) {
          forgetLate(domain);
          return;
        }
        // A worker that failed unexpectedly counts as a site without an icon.
        SiteResult result = outcome.ok() ? std::move(outcome.get()) : SiteResult{};
        if (result.settled) {
          finish(domain, std::move(result.url));
        } else {
          askHub(domain);
        }
      });
}

void Favicons::askHub(const std::string& domain) {
  const IconCache cache(folder_);
  if (!viaHub) {
    cache.mark(domain, loop_.now());
    finish(domain, std::nullopt);
    return;
  }
  viaHub(domain, [this, alive = std::weak_ptr<char>(alive_), domain,
                  generation = generation_](std::optional<std::string> bytes) {
    if (alive.expired()) return;
    if (generation != generation_) {
      finish(domain, std::nullopt);
      return;
    }
    const IconCache cache(folder_);
    const auto type = bytes ? mime(*bytes) : std::nullopt;
    if (!type) {
      cache.mark(domain, loop_.now());
      finish(domain, std::nullopt);
      return;
    }
    cache.storeIcon(domain, *bytes);
    finish(domain, dataUrl(*type, *bytes));
  });
}

bool Favicons::clear() {
  ++generation_;
  std::error_code error;
  std::filesystem::remove_all(folder_, error);
  return !std::filesystem::exists(folder_, error) && !error;
}

void Favicons::forgetLate(const std::string& domain) {
  // The worker may have written the domain's files, and made the folder for them, after the
  // cache was cleared.
  std::error_code error;
  std::filesystem::remove(folder_ / (domain + ".icon"), error);
  std::filesystem::remove(folder_ / (domain + ".none"), error);
  std::filesystem::remove(folder_, error);  // only while empty: later lookups may fill it anew
  finish(domain, std::nullopt);
}

void Favicons::finish(const std::string& domain, std::optional<std::string> url) {
  std::vector<Answer> callers;
  if (auto it = callers_.find(domain); it != callers_.end()) {
    callers = std::move(it->second);
    callers_.erase(it);
  }
  --running_;
  startWaiting();
  // Last, because a caller may ask again, or even drop this object.
  for (Answer& done : callers) done(url);
}

}  // namespace tainik::icons

#include "hub/rate_limiter.hpp"

namespace tainik {
namespace {

// Past this many keys, the ones whose failures have all aged out are dropped, so that a stream
// of made-up logins cannot grow the table without bound.
constexpr std::size_t kSweepAbove = 10000;

}  // namespace

RateLimiter::RateLimiter(const Clock& clock, int maxFailures, double windowSeconds)
    : clock_(clock), max_(maxFailures), window_(windowSeconds) {}

void RateLimiter::forgetOld(std::deque<double>& times, double now) const {
  while (!times.empty() && times.front() <= now - window_) times.pop_front();
}

bool RateLimiter::blocked(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = failures_.find(key);
  if (it == failures_.end()) return false;
  forgetOld(it->second, clock_.now());
  return static_cast<int>(it->second.size()) >= max_;
}

void RateLimiter::fail(const std::string& key) {
  std::lock_guard lock(mutex_);
  const double now = clock_.now();
  if (failures_.size() > kSweepAbove) {
    for (auto it = failures_.begin(); it != failures_.end();) {
      forgetOld(it->second, now);
      it = it->second.empty() ? failures_.erase(it) : std::next(it);
    }
  }
  auto& times = failures_[key];
  forgetOld(times, now);
  times.push_back(now);
}

void RateLimiter::clear(const std::string& key) {
  std::lock_guard lock(mutex_);
  failures_.erase(key);
}

}  // namespace tainik

#include "hub/rate_limiter.hpp"

namespace tainik {
namespace {

// Past this many keys, the ones whose attempts have all aged out are dropped, so that a stream
// of made-up logins cannot grow the table without bound.
constexpr std::size_t kSweepAbove = 10000;

}  // namespace

RateLimiter::RateLimiter(const Clock& clock, int maxAttempts, double windowSeconds)
    : clock_(clock), max_(maxAttempts), window_(windowSeconds) {}

void RateLimiter::forgetOld(std::deque<double>& times, double now) const {
  while (!times.empty() && times.front() <= now - window_) times.pop_front();
}

std::deque<double>& RateLimiter::timesOf(const std::string& key, double now) {
  if (attempts_.size() > kSweepAbove) {
    for (auto it = attempts_.begin(); it != attempts_.end();) {
      forgetOld(it->second, now);
      it = it->second.empty() ? attempts_.erase(it) : std::next(it);
    }
  }
  auto& times = attempts_[key];
  forgetOld(times, now);
  return times;
}

bool RateLimiter::reserve(const std::string& key) {
  std::lock_guard lock(mutex_);
  const double now = clock_.now();
  auto& times = timesOf(key, now);
  if (static_cast<int>(times.size()) >= max_) return false;
  times.push_back(now);
  return true;
}

void RateLimiter::release(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = attempts_.find(key);
  if (it == attempts_.end() || it->second.empty()) return;
  // All places taken within one request's time are alike; the latest stands for this one.
  it->second.pop_back();
  if (it->second.empty()) attempts_.erase(it);
}

void RateLimiter::fail(const std::string& key) {
  std::lock_guard lock(mutex_);
  const double now = clock_.now();
  timesOf(key, now).push_back(now);
}

bool RateLimiter::reached(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = attempts_.find(key);
  if (it == attempts_.end()) return false;
  forgetOld(it->second, clock_.now());
  return static_cast<int>(it->second.size()) >= max_;
}

void RateLimiter::clear(const std::string& key) {
  std::lock_guard lock(mutex_);
  attempts_.erase(key);
}

}  // namespace tainik

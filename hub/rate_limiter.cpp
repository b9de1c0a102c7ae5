/*
 * Limits attempts per key by keeping, for each key, a queue of the times at which its attempts
 * expire. RateLimiter reads the clock, puts its own name before the key and passes the call to an
 * AttemptLog; MemoryAttemptLog is the log that keeps the queues in this process. Its public
 * methods lock one mutex, so a check and the count that follows it cannot be split by another
 * thread.
 */
#include "hub/rate_limiter.hpp"

namespace tainik {
namespace {

// Past this many keys, the ones whose attempts have all expired are dropped, so that a stream
// of made-up logins cannot grow the table without bound.
constexpr std::size_t kSweepAbove = 10000;

// Relies on the queue being in order of expiry, as it stops at the first live entry. An expiry
// equal to now is over: at 60, {50, 60, 70} becomes {70}.
void forgetExpired(std::deque<double>& expiries, double now) {
  while (!expiries.empty() && expiries.front() <= now) expiries.pop_front();
}

}  // namespace

// The caller must hold mutex_, and keep holding it while it uses the returned reference. Creates
// an empty queue for an unknown key.
std::deque<double>& MemoryAttemptLog::expiriesOf(std::string_view key, double now) {
  // Swept before the lookup, so the queue about to be returned cannot be erased by the sweep.
  if (attempts_.size() > kSweepAbove) {
    for (auto it = attempts_.begin(); it != attempts_.end();) {
      forgetExpired(it->second, now);
      it = it->second.empty() ? attempts_.erase(it) : std::next(it);
    }
  }
  auto& expiries = attempts_[std::string(key)];
  forgetExpired(expiries, now);
  return expiries;
}

bool MemoryAttemptLog::reserve(std::string_view key, int max, double now, double expires) {
  std::lock_guard lock(mutex_);
  auto& expiries = expiriesOf(key, now);
  // With max 3, the third attempt finds two entries and passes; the fourth finds three and is
  // refused, adding nothing.
  if (static_cast<int>(expiries.size()) >= max) return false;
  expiries.push_back(expires);
  return true;
}

void MemoryAttemptLog::release(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = attempts_.find(std::string(key));
  if (it == attempts_.end() || it->second.empty()) return;
  // All places taken within one request's time are alike; the latest stands for this one.
  it->second.pop_back();
  if (it->second.empty()) attempts_.erase(it);
}

void MemoryAttemptLog::add(std::string_view key, double now, double expires) {
  std::lock_guard lock(mutex_);
  expiriesOf(key, now).push_back(expires);
}

// Looks up with find, so asking about an unknown key leaves no entry behind.
int MemoryAttemptLog::count(std::string_view key, double now) {
  std::lock_guard lock(mutex_);
  auto it = attempts_.find(std::string(key));
  if (it == attempts_.end()) return 0;
  forgetExpired(it->second, now);
  return static_cast<int>(it->second.size());
}

void MemoryAttemptLog::clear(std::string_view key) {
  std::lock_guard lock(mutex_);
  attempts_.erase(std::string(key));
}

// The log and the clock are held by reference and must outlive the limiter.
RateLimiter::RateLimiter(AttemptLog& log, std::string name, const Clock& clock, int maxAttempts,
                         double windowSeconds)
    : log_(log), name_(std::move(name)), clock_(clock), max_(maxAttempts), window_(windowSeconds) {}

// One clock reading serves both ends: with a window of 60, an attempt at 100 expires at 160.
bool RateLimiter::reserve(const std::string& key) {
  const double now = clock_.now();
  return log_.reserve(keyOf(key), max_, now, now + window_);
}

void RateLimiter::release(const std::string& key) { log_.release(keyOf(key)); }

void RateLimiter::fail(const std::string& key) {
  const double now = clock_.now();
  log_.add(keyOf(key), now, now + window_);
}

// Only a look: another thread may take the last place before the caller acts, which reserve rules
// out.
bool RateLimiter::reached(const std::string& key) {
  return log_.count(keyOf(key), clock_.now()) >= max_;
}

void RateLimiter::clear(const std::string& key) { log_.clear(keyOf(key)); }

}  // namespace tainik

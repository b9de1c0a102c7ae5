#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/loop.hpp"

namespace tainik {

// Counts failed attempts per key (a login, a client address) over a sliding window and says
// when a key has used up its attempts. Kept in memory only: a restart forgets it, which costs an
// attacker a restart of the server they cannot cause. Safe to use from several threads.
class RateLimiter {
 public:
  RateLimiter(const Clock& clock, int maxFailures, double windowSeconds);

  bool blocked(const std::string& key);
  void fail(const std::string& key);
  void clear(const std::string& key);

 private:
  void forgetOld(std::deque<double>& times, double now) const;

  const Clock& clock_;
  const int max_;
  const double window_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<double>> failures_;
};

}  // namespace tainik

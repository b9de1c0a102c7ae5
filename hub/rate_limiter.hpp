#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/loop.hpp"

namespace tainik {

// Counts attempts per key (a login, a client address) over a sliding window. Kept in memory
// only: a restart forgets it, which costs an attacker a restart of the server they cannot cause.
// Safe to use from several threads.
//
// Checking and counting are one step (`reserve`): an attempt takes its place before the slow
// work is done, so that many requests arriving at once cannot all pass a check made before any
// of them is counted. One that turns out to be good gives its place back (`release`).
class RateLimiter {
 public:
  RateLimiter(const Clock& clock, int maxAttempts, double windowSeconds);

  // Counts an attempt unless the key has used up its attempts; false (and nothing counted)
  // when it has.
  bool reserve(const std::string& key);
  // Takes back one attempt counted by `reserve`.
  void release(const std::string& key);
  // Counts a failure without any check, for counts that only slow down.
  void fail(const std::string& key);
  // Whether the key has used up its attempts.
  bool reached(const std::string& key);
  void clear(const std::string& key);

 private:
  std::deque<double>& timesOf(const std::string& key, double now);
  void forgetOld(std::deque<double>& times, double now) const;

  const Clock& clock_;
  const int max_;
  const double window_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<double>> attempts_;
};

}  // namespace tainik

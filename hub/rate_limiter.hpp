#pragma once

#include <string>

#include "base/loop.hpp"
#include "hub/attempt_log.hpp"

namespace tainik {

// Counts attempts per key (a login, a client address) over a sliding window, in an AttemptLog
// that may be shared by several limiters (each with its own `name`) and several hub processes.
// Safe to use from several threads.
//
// Checking and counting are one step (`reserve`): an attempt takes its place before the slow
// work is done, so that many requests arriving at once cannot all pass a check made before any
// of them is counted. One that turns out to be good gives its place back (`release`).
class RateLimiter {
 public:
  RateLimiter(AttemptLog& log, std::string name, const Clock& clock, int maxAttempts,
              double windowSeconds);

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
  std::string keyOf(const std::string& key) const { return name_ + '\n' + key; }

  AttemptLog& log_;
  const std::string name_;
  const Clock& clock_;
  const int max_;
  const double window_;
};

}  // namespace tainik

#pragma once

#include <atomic>
#include <functional>

#include "base/loop.hpp"
#include "hub/hub_error.hpp"

namespace tainik::testkit {

// Time for the hub's tests: it moves only when told, and may be read from request threads.
class ManualClock : public Clock {
 public:
  double now() const override { return now_; }
  void advance(double seconds) { now_ = now_ + seconds; }

 private:
  std::atomic<double> now_ = 1'800'000'000;
};

// The status a hub operation answers with: 200 when it returns, else its refusal's status.
inline int statusOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const HubError& e) {
    return e.status();
  }
  return 200;
}

}  // namespace tainik::testkit

#pragma once

#include <functional>

namespace tainik {

// Moments when the vault must lock because the user is away.
enum class SessionEvent {
  kSleep,            // the machine is about to sleep
  kScreensSleep,     // the screens went to sleep
  kSessionInactive,  // the session was switched away
  kScreenLocked,     // the screen was locked
};

// Desktop signals that mean the user has left. Delivered on the loop. A machine without the
// buses or services behind them simply never reports.
class SessionSignals {
 public:
  virtual ~SessionSignals() = default;
  virtual void watch(std::function<void(SessionEvent)> onEvent) = 0;
};

}  // namespace tainik

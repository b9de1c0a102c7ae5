#pragma once

#include <deque>
#include <map>

#include "base/loop.hpp"

namespace tainik {

// A loop for tests: virtual time that moves only when the test says so, and worker jobs that run
// on the test's own thread when the loop is drained. Advancing the time runs every timer that
// falls due in order, exactly as the real loop would, so a test can jump five minutes and watch
// an auto-lock tick happen.
class ManualLoop final : public Loop {
 public:
  explicit ManualLoop(double start = 1'700'000'000.0) : now_(start) {}

  double now() const override { return now_; }
  void post(Task task) override;
  TimerId postAfter(double seconds, Task task) override;
  TimerId repeat(double seconds, Task task) override;
  void cancel(TimerId id) override;

  // Runs posted tasks and worker jobs until none is left; time stands still.
  void drain();
  // Moves time forward by `seconds`, running what falls due on the way, then drains.
  void advance(double seconds);
  std::size_t pendingTimers() const { return timers_.size(); }

 protected:
  void runOnWorker(Task job) override;

 private:
  struct Timer {
    TimerId id;
    double interval;  // 0 for one-shot timers
    Task task;
  };
  TimerId schedule(double seconds, double interval, Task task);

  double now_;
  TimerId nextId_ = 1;
  std::deque<Task> tasks_;
  std::deque<Task> jobs_;
  std::multimap<std::pair<double, TimerId>, Timer> timers_;  // by due time, then creation
};

}  // namespace tainik

/*
 * Runs queued work and timers on the caller's thread, against a clock that only advance() moves.
 * drain() empties both queues, and advance() calls it before the first timer and again after each
 * one, so follow-up work finishes before the clock moves on.
 */
#include "platform/memory/manual_loop.hpp"

namespace tainik {

void ManualLoop::post(Task task) { tasks_.push_back(std::move(task)); }

void ManualLoop::runOnWorker(Task job) { jobs_.push_back(std::move(job)); }

Loop::TimerId ManualLoop::schedule(double seconds, double interval, Task task) {
  const TimerId id = nextId_++;
  timers_.emplace(std::make_pair(now_ + seconds, id), Timer{id, interval, std::move(task)});
  return id;
}

Loop::TimerId ManualLoop::postAfter(double seconds, Task task) {
  return schedule(seconds, 0, std::move(task));
}

Loop::TimerId ManualLoop::repeat(double seconds, Task task) {
  return schedule(seconds, seconds, std::move(task));
}

void ManualLoop::cancel(TimerId id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.id == id) {
      timers_.erase(it);
      return;
    }
  }
}

void ManualLoop::drain() {
  while (!tasks_.empty() || !jobs_.empty()) {
    // Waiting jobs go before tasks, and each entry is popped before it runs because it may queue
    // more.
    if (!jobs_.empty()) {
      Task job = std::move(jobs_.front());
      jobs_.pop_front();
      job();
      continue;
    }
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    task();
  }
}

void ManualLoop::advance(double seconds) {
  const double end = now_ + seconds;
  drain();
  while (!timers_.empty() && timers_.begin()->first.first <= end) {
    // Taking the node out keeps the running task alive while it schedules or cancels timers.
    auto node = timers_.extract(timers_.begin());
    now_ = node.key().first;
    Timer& timer = node.mapped();
    // The next due time counts from this one, not from `end`: a new 60-second repeat advanced by
    // 300 seconds runs five times.
    if (timer.interval > 0) {
      // Re-arm first, under the same id, so the task may cancel its own timer.
      timers_.emplace(std::make_pair(now_ + timer.interval, timer.id),
                      Timer{timer.id, timer.interval, timer.task});
    }
    timer.task();
    drain();
  }
  now_ = end;
}

}  // namespace tainik

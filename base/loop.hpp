#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace tainik {

// Seconds since 1970-01-01 UTC, the engine's unit of time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() const = 0;
};

// The outcome of work done on a worker: a value or the exception it threw. Exceptions never cross
// threads any other way.
template <typename T>
class Outcome {
 public:
  static Outcome value(T v) { return Outcome(std::move(v)); }
  static Outcome error(std::exception_ptr e) { return Outcome(std::move(e)); }
  bool ok() const { return std::holds_alternative<T>(state_); }
  // The value, or rethrows the worker's exception.
  T& get() {
    if (auto* e = std::get_if<std::exception_ptr>(&state_)) std::rethrow_exception(*e);
    return std::get<T>(state_);
  }

 private:
  explicit Outcome(T v) : state_(std::move(v)) {}
  explicit Outcome(std::exception_ptr e) : state_(std::move(e)) {}
  std::variant<T, std::exception_ptr> state_;
};

// The main loop. Everything that touches state runs on it, one task at a time, so nothing needs
// a lock; slow pure work goes to a worker through background() and comes back as a task.
// post() may be called from any thread; everything else only on the loop's own thread.
class Loop : public Clock {
 public:
  using Task = std::function<void()>;
  using TimerId = std::uint64_t;

  // Runs `task` on the loop soon, after the tasks already posted.
  virtual void post(Task task) = 0;
  // Runs `task` once after `seconds`, unless cancelled first.
  virtual TimerId postAfter(double seconds, Task task) = 0;
  // Runs `task` every `seconds` until cancelled; the first run is one interval from now.
  virtual TimerId repeat(double seconds, Task task) = 0;
  // Cancels a pending timer; a timer that already ran or an unknown id is ignored.
  virtual void cancel(TimerId id) = 0;

  // Runs `work` on a worker thread, then `done` on the loop with its outcome. `work` must not
  // touch loop state: capture values, not the engine.
  template <typename T>
  void background(std::function<T()> work, std::function<void(Outcome<T>)> done) {
    runOnWorker([this, work = std::move(work), done = std::move(done)]() mutable {
      auto outcome = std::make_shared<std::optional<Outcome<T>>>();
      try {
        outcome->emplace(Outcome<T>::value(work()));
      } catch (...) {
        outcome->emplace(Outcome<T>::error(std::current_exception()));
      }
      // What the work held (a password it derived a key from, say) goes before its answer is
      // posted: once the answer is out, nothing of the request may be left behind.
      work = nullptr;
      post([done = std::move(done), outcome] { done(std::move(**outcome)); });
    });
  }

 protected:
  // Runs `job` on some worker thread.
  virtual void runOnWorker(Task job) = 0;
};

}  // namespace tainik

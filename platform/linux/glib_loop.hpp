#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "base/loop.hpp"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GSource GSource;

namespace tainik {

// The Loop over GLib's default main context: the thread that runs that context (the GTK main
// thread in the app) is the loop thread, so GTK, GDBus and libsecret callbacks and our own tasks
// all take turns on it. Tasks and timers run at GLib's default priority, before GTK redraws.
//
// post() may be called from any thread; the timers, run() and quit() only on the loop thread.
// Worker jobs run on threads of their own. The loop must outlive every job it started: the
// destructor waits for running jobs to finish, and drops tasks and timers that have not run.
class GlibLoop final : public Loop {
 public:
  GlibLoop();
  GlibLoop(const GlibLoop&) = delete;
  GlibLoop& operator=(const GlibLoop&) = delete;
  ~GlibLoop() override;

  double now() const override;
  void post(Task task) override;
  TimerId postAfter(double seconds, Task task) override;
  TimerId repeat(double seconds, Task task) override;
  void cancel(TimerId id) override;

  // Iterates the context until quit(); for programs that do not run a GtkApplication.
  void run();
  void quit();

  // Timers waiting to run; for tests.
  std::size_t pendingTimers() const { return timers_.size(); }

 protected:
  void runOnWorker(Task job) override;

 private:
  struct Timer {
    GSource* source;
    std::shared_ptr<Task> task;  // shared so a task may cancel its own timer while it runs
    bool repeating;
  };
  struct TimerTick;

  TimerId schedule(double seconds, Task task, bool repeating);
  void runPosted();
  bool fire(TimerId id);

  GMainContext* context_;
  GMainLoop* mainLoop_;

  std::mutex postedMutex_;
  std::deque<Task> posted_;
  GSource* postedSource_ = nullptr;  // armed while posted_ has tasks

  TimerId nextTimer_ = 1;
  std::map<TimerId, Timer> timers_;

  std::mutex workersMutex_;
  std::condition_variable workersDone_;
  std::size_t workersRunning_ = 0;
};

}  // namespace tainik

#include "platform/linux/glib_loop.hpp"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>
#include <utility>

#include "base/secret_string.hpp"

namespace tainik {

struct GlibLoop::TimerTick {
  GlibLoop* loop;
  TimerId id;
};

GlibLoop::GlibLoop()
    : context_(g_main_context_ref(g_main_context_default())),
      mainLoop_(g_main_loop_new(context_, FALSE)) {}

GlibLoop::~GlibLoop() {
  {
    std::unique_lock lock(workersMutex_);
    workersDone_.wait(lock, [this] { return workersRunning_ == 0; });
  }
  for (auto& [id, timer] : timers_) {
    g_source_destroy(timer.source);
    g_source_unref(timer.source);
  }
  {
    std::lock_guard lock(postedMutex_);
    if (postedSource_) {
      g_source_destroy(postedSource_);
      g_source_unref(postedSource_);
    }
  }
  g_main_loop_unref(mainLoop_);
  g_main_context_unref(context_);
}

double GlibLoop::now() const {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

void GlibLoop::post(Task task) {
  std::lock_guard lock(postedMutex_);
  posted_.push_back(std::move(task));
  if (postedSource_) return;
  // One source drains the whole queue, which keeps tasks in the order they were posted however
  // GLib orders sources of equal priority.
  postedSource_ = g_idle_source_new();
  g_source_set_priority(postedSource_, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      postedSource_,
      [](gpointer self) -> gboolean {
        static_cast<GlibLoop*>(self)->runPosted();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(postedSource_, context_);
}

void GlibLoop::runPosted() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(postedMutex_);
    batch.swap(posted_);
    g_source_unref(postedSource_);
    postedSource_ = nullptr;
  }
  // Tasks posted while this batch runs arm a new source and so run after it.
  try {
    for (auto& task : batch) task();
  } catch (...) {
    // An exception must not unwind through GLib's C frames; a task that throws is a bug.
    std::terminate();
  }
  batch.clear();
  // Tasks handle passwords and items in locals and in parser buffers; their frames are gone but
  // their bytes are not.
  scrubStack();
}

Loop::TimerId GlibLoop::postAfter(double seconds, Task task) {
  return schedule(seconds, std::move(task), false);
}

Loop::TimerId GlibLoop::repeat(double seconds, Task task) {
  return schedule(seconds, std::move(task), true);
}

Loop::TimerId GlibLoop::schedule(double seconds, Task task, bool repeating) {
  const TimerId id = nextTimer_++;
  const double ms = std::isfinite(seconds) ? std::ceil(std::max(seconds, 0.0) * 1000.0) : 0.0;
  GSource* source = g_timeout_source_new(static_cast<guint>(std::min(ms, double(G_MAXUINT))));
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        const auto* tick = static_cast<TimerTick*>(data);
        return tick->loop->fire(tick->id) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      new TimerTick{this, id}, [](gpointer data) { delete static_cast<TimerTick*>(data); });
  timers_.emplace(id, Timer{source, std::make_shared<Task>(std::move(task)), repeating});
  g_source_attach(source, context_);
  return id;
}

bool GlibLoop::fire(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  const std::shared_ptr<Task> task = it->second.task;
  if (!it->second.repeating) {
    // Forget the one-shot before it runs, so cancelling it now or later is a no-op; GLib removes
    // the source itself when we return.
    g_source_unref(it->second.source);
    timers_.erase(it);
  }
  try {
    (*task)();
  } catch (...) {
    std::terminate();
  }
  scrubStack();
  return timers_.count(id) != 0;
}

void GlibLoop::cancel(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  g_source_destroy(it->second.source);
  g_source_unref(it->second.source);
  timers_.erase(it);
}

void GlibLoop::run() { g_main_loop_run(mainLoop_); }

void GlibLoop::quit() { g_main_loop_quit(mainLoop_); }

void GlibLoop::runOnWorker(Task job) {
  {
    std::lock_guard lock(workersMutex_);
    ++workersRunning_;
  }
  auto finished = [this] {
    // Notify under the lock: the moment the count reaches zero the destructor may free us.
    std::lock_guard lock(workersMutex_);
    --workersRunning_;
    workersDone_.notify_all();
  };
  try {
    std::thread([job = std::move(job), finished] {
      job();
      // Key derivation runs here; the thread's stack outlives the thread in glibc's cache.
      scrubStack();
      finished();
    }).detach();
  } catch (...) {
    finished();
    throw;
  }
}

}  // namespace tainik

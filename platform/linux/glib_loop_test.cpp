/*
 * Drives GlibLoop on GLib's default main context, with the test thread as the loop thread. Posted
 * tasks and timers wait until that context is iterated, so the tests queue work first and then
 * turn the context until a condition holds, or call run(). Loop callbacks can therefore change
 * plain captured locals without locking; only what worker jobs share with a running test needs
 * atomics or a strict order.
 */
#include "platform/linux/glib_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/testing/main_context.hpp"

namespace tainik {
namespace {

using testkit::iterateUntil;

TEST(GlibLoop, TasksPostedFromAnyThreadRunOnTheLoopInOrder) {
  GlibLoop loop;
  const auto loopThread = std::this_thread::get_id();
  std::vector<int> ran;
  bool allOnLoop = true;
  auto record = [&](int n) {
    return [&, n] {
      allOnLoop = allOnLoop && std::this_thread::get_id() == loopThread;
      ran.push_back(n);
    };
  };
  std::thread other([&] {
    for (int n = 0; n < 100; ++n) loop.post(record(n));
  });
  other.join();
  // The first batch is 0 to 99, this task, then 100. Its inner post() lands in a fresh queue with
  // a new source, so 101 comes after 100.
  loop.post([&] { loop.post(record(101)); });  // posted while running: after what came before
  loop.post(record(100));
  ASSERT_TRUE(iterateUntil([&] { return ran.size() == 102; }));
  EXPECT_TRUE(allOnLoop);
  for (int n = 0; n < 102; ++n) EXPECT_EQ(ran[static_cast<std::size_t>(n)], n);
}

TEST(GlibLoop, BackgroundWorkRunsOffTheLoopAndReportsBackOnIt) {
  GlibLoop loop;
  const auto loopThread = std::this_thread::get_id();
  std::thread::id workerThread;
  std::optional<int> value;
  std::string error;
  bool doneOnLoop = true;
  loop.background<int>(
      [&workerThread] {
        // The test reads this only once `value` is set, which cannot happen before this job has
        // returned.
        workerThread = std::this_thread::get_id();
        return 42;
      },
      [&](Outcome<int> outcome) {
        doneOnLoop = doneOnLoop && std::this_thread::get_id() == loopThread;
        value = outcome.get();
      });
  loop.background<int>([]() -> int { throw std::runtime_error("bad input"); },
                       [&](Outcome<int> outcome) {
                         doneOnLoop = doneOnLoop && std::this_thread::get_id() == loopThread;
                         EXPECT_FALSE(outcome.ok());
                         try {
                           // get() rethrows the job's exception here on the loop thread; had it
                           // escaped the worker thread, std::terminate() would have ended the
                           // process.
                           outcome.get();
                         } catch (const std::runtime_error& e) {
                           error = e.what();
                         }
                       });
  // The two jobs have threads of their own and may finish in either order, so wait for both
  // results.
  ASSERT_TRUE(iterateUntil([&] { return value && !error.empty(); }));
  EXPECT_EQ(*value, 42);
  EXPECT_EQ(error, "bad input");
  EXPECT_NE(workerThread, loopThread);
  EXPECT_TRUE(doneOnLoop);
}

TEST(GlibLoop, DestructionWaitsForRunningWork) {
  // Declared outside the loop's scope because the job uses them until the loop's destructor
  // returns.
  std::atomic<bool> leaving = false;
  std::atomic<bool> finished = false;
  {
    GlibLoop loop;
    loop.background<int>(
        [&] {
          // Holds the job back until the scope is about to end, so the destructor starts while it
          // is still running.
          while (!leaving) {
          }
          // Busy long enough that the loop would be gone by now if it did not wait.
          std::atomic<long> spin = 0;
          while (spin < 5'000'000) ++spin;
          finished = true;
          return 0;
        },
        [](Outcome<int>) { ADD_FAILURE() << "a dropped loop runs no more tasks"; });
    leaving = true;
  }
  EXPECT_TRUE(finished);
  // Turns the context once more: a completion source that outlived the loop would run now and
  // reach the ADD_FAILURE above.
  testkit::iteratePending();
}

TEST(GlibLoop, CancelledTimersNeverRun) {
  GlibLoop loop;
  std::vector<std::string> ran;
  const auto first = loop.postAfter(0.001, [&] { ran.push_back("first"); });
  const auto cancelled = loop.postAfter(0.001, [&] { ran.push_back("cancelled"); });
  loop.cancel(cancelled);
  loop.cancel(cancelled);
  loop.cancel(9999);
  ASSERT_TRUE(iterateUntil([&] { return !ran.empty(); }));
  // Timer ids count upwards and are not reused, so a spent id cannot match a newer timer.
  loop.cancel(first);  // already ran: harmless, and cancels nothing else
  // Due well after the 1 ms timers, which gives a wrongly surviving "cancelled" time to show up in
  // the list.
  loop.postAfter(0.02, [&] { ran.push_back("last"); });
  ASSERT_TRUE(iterateUntil([&] { return ran.size() == 2; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "last"}));
  EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST(GlibLoop, ARepeatingTimerRunsUntilItCancelsItself) {
  GlibLoop loop;
  int ticks = 0;
  Loop::TimerId id = 0;
  id = loop.repeat(0.005, [&] {
    // `id` is captured by reference because repeat() returns it only after the lambda is built.
    // Cancelling erases the timer while its task runs; fire() holds a shared pointer to the task
    // and then returns false as the id is gone.
    if (++ticks == 3) loop.cancel(id);
  });
  ASSERT_TRUE(iterateUntil([&] { return ticks == 3; }));
  EXPECT_EQ(loop.pendingTimers(), 0u);
  bool later = false;
  // 30 ms spans six periods of 5 ms, enough for a timer that was not really cancelled to tick
  // again.
  loop.postAfter(0.03, [&] { later = true; });
  ASSERT_TRUE(iterateUntil([&] { return later; }));
  EXPECT_EQ(ticks, 3);
}

TEST(GlibLoop, NowIsWallClockSeconds) {
  GlibLoop loop;
  // std::time() drops the fraction, so 100.9 against 100 already differs by 0.9; the tolerance
  // covers that and a short delay.
  EXPECT_NEAR(loop.now(), static_cast<double>(std::time(nullptr)), 2.0);
}

TEST(GlibLoop, RunReturnsOnQuit) {
  GlibLoop loop;
  bool ran = false;
  // g_main_loop_run() marks the loop as running on entry, so a quit() made before it would be
  // lost; the timer makes the call from inside.
  loop.postAfter(0.001, [&] {
    ran = true;
    loop.quit();
  });
  loop.run();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace tainik

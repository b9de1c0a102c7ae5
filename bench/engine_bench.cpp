// The engine with 10000 unlocked items, its state events going out as the desktop window sends
// them (StateFeed). Targets: an event whose items the page has already (the 15-second tick, a
// setting) <= 1 ms; an event with the items <= 8 ms; unlock from password to the first state event
// <= key derivation + 40 ms.
#include <benchmark/benchmark.h>

#include "base/temp_dir.hpp"
#include "bench/sample_vault.hpp"
#include "engine/testing/engine_fixture.hpp"
#include "shell/state_feed.hpp"

namespace tainik {
namespace {

constexpr const char* kPassword = kSamplePassword;

struct World : EngineFixture {
  TempDir tmp;
  std::unique_ptr<Engine> engine;
  std::unique_ptr<StateFeed> feed;
  int events = 0;
  std::size_t bytes = 0;  // what the last window handed to the page
  bool windowDone = true;

  void handed(std::size_t size) {
    if (windowDone) bytes = 0;
    windowDone = false;
    bytes += size;
  }

  World() {
    engine = std::make_unique<Engine>(services(), setupUnder(tmp.path()));
    feed = std::make_unique<StateFeed>(*engine);
    // As the desktop window wires them (shell/app/desktop/page_messages.cpp).
    const auto send = [this](PageCall piece) { handed(piece.payload.size()); };
    engine->opening = [this, send](const Engine::Opener& open) { feed->opening(send, open); };
    engine->changing = [this, send] { feed->ahead(send); };
    engine->changed = [this] {
      const PageCall event = feed->event();
      handed(event.payload.size());
      benchmark::DoNotOptimize(event.payload.data());
      ++events;
      windowDone = true;
    };
    engine->create(kPassword, [](std::exception_ptr) {});
    loop.drain();
    engine->importCSV(sampleCsv());
    loop.advance(1);
  }
};

World& world() {
  static World w;
  return w;
}

// The 15-second tick, a setting, the sync state: nothing the page lists has changed.
void BM_StateEventOnTheTick(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    const int before = w.events;
    w.engine->update();
    w.loop.advance(0.06);
    if (w.events != before + 1) state.SkipWithError("expected one event");
  }
  state.counters["bytes"] = static_cast<double>(w.bytes);
}

// An event after the items changed: all of them go ahead in pieces, then the rest of the
// snapshot. (A fresh feed knows of no items delivered, as after any change.)
void BM_StateEventWithItems(benchmark::State& state) {
  World& w = world();
  std::size_t bytes = 0;
  for (auto _ : state) {
    StateFeed feed(*w.engine);
    bytes = 0;
    feed.ahead([&](PageCall piece) { bytes += piece.payload.size(); });
    const PageCall event = feed.event();
    bytes += event.payload.size();
    benchmark::DoNotOptimize(event.payload.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// Everything between the password and the first state event: derivation, the check, decrypting
// every item, then the coalesced event with its items.
void BM_UnlockToFirstEvent(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    w.engine->lock();
    w.loop.advance(1);
    const int before = w.events;
    state.ResumeTiming();
    w.engine->unlock(kPassword, [](std::exception_ptr) {});
    w.loop.drain();
    w.loop.advance(0.05);  // virtual time: the coalescing delay costs nothing here
    if (w.events != before + 1) state.SkipWithError("expected one event");
  }
}

// A burst of 100 updates makes one event.
void BM_BurstOfChanges(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    const int before = w.events;
    for (int i = 0; i < 100; ++i) w.engine->update();
    w.loop.advance(0.06);
    if (w.events != before + 1) state.SkipWithError("expected one event");
  }
}

BENCHMARK(BM_StateEventOnTheTick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateEventWithItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnlockToFirstEvent)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BurstOfChanges)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tainik

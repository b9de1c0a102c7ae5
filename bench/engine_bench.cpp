// The engine with 10000 unlocked items. Targets: the snapshot built and serialised <= 8 ms;
// unlock from password to the first state event <= key derivation + 40 ms.
#include <benchmark/benchmark.h>

#include "base/temp_dir.hpp"
#include "bench/sample_vault.hpp"
#include "engine/engine.hpp"
#include "platform/memory/manual_loop.hpp"
#include "platform/memory/memory_platform.hpp"
#include "shell/bridge.hpp"

namespace tainik {
namespace {

constexpr const char* kPassword = kSamplePassword;

struct World {
  TempDir tmp;
  ManualLoop loop;
  MemorySecretStore secrets{loop};
  MemoryClipboard clipboard;
  FixedQrReader qr;
  ManualSessionSignals signals;
  std::unique_ptr<Engine> engine;
  int events = 0;

  World() {
    EngineSetup setup;
    setup.environment["VAULT_SUPPORT"] = (tmp / "support").string();
    setup.paths = AppPaths{"tainik", tmp / "data", tmp / "config", tmp / "res"};
    engine = std::make_unique<Engine>(
        EngineServices{loop, secrets, clipboard, qr, signals,
                       [](const std::string&) { return std::make_unique<MemorySettings>(); }},
        setup);
    engine->changed = [this] {
      benchmark::DoNotOptimize(Bridge::eventScript("state", engine->snapshotText()));
      ++events;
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

void BM_SnapshotSerialised(benchmark::State& state) {
  World& w = world();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const SecretString script = Bridge::eventScript("state", w.engine->snapshotText());
    bytes = script.size();
    benchmark::DoNotOptimize(script.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// Everything between the password and the first state event: derivation, the check, decrypting
// every item, then the coalesced event with its snapshot.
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

// A burst of 100 saves makes one event.
void BM_BurstOfChanges(benchmark::State& state) {
  World& w = world();
  Item item;
  item["t"] = "note";
  for (auto _ : state) {
    const int before = w.events;
    for (int i = 0; i < 100; ++i) w.engine->update();
    w.loop.advance(0.06);
    if (w.events != before + 1) state.SkipWithError("expected one event");
  }
}

BENCHMARK(BM_SnapshotSerialised)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnlockToFirstEvent)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BurstOfChanges)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tainik

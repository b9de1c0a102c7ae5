// The password health check of 10000 logins. Target: the first check after unlocking, from the
// request to the reply, <= 300 ms.
#include <benchmark/benchmark.h>

#include <random>

#include "base/temp_dir.hpp"
#include "bench/sample_vault.hpp"
#include "engine/testing/engine_fixture.hpp"
#include "shell/bridge.hpp"

namespace tainik {
namespace {

// 10000 logins as people have them: most with generated passwords of the default 20
// characters, a fifth made up by hand (a word and digits), and one in ten sharing its password
// with another login.
std::string healthCsv() {
  std::mt19937 random(7);
  const std::string chars =
      "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!@#$%^&*()-_=+[]{};:,.<>?/~";
  const char* words[] = {"summer",   "dragon",   "monkey",  "sunshine", "пароль",
                         "football", "princess", "welcome", "shadow",   "master"};
  std::vector<std::string> made;
  std::string csv = "name,url,username,password\n";
  for (int i = 0; i < kSampleItems; ++i) {
    std::string pass;
    if (i % 10 == 9 && !made.empty()) {
      pass = made[random() % made.size()];
    } else if (i % 5 == 1) {
      pass = std::string(words[random() % 10]) + std::to_string(random() % 10000);
    } else {
      for (int c = 0; c < 20; ++c) pass += chars[random() % chars.size()];
    }
    made.push_back(pass);
    // A CSV field in quotes, its quotes doubled.
    std::string field = "\"";
    for (char c : pass) field += c == '"' ? std::string("\"\"") : std::string(1, c);
    field += '"';
    const std::string n = std::to_string(i);
    csv += "Site " + n + ",https://site" + n + ".example/login,user" + n + "@mail.example," +
           field + "\n";
  }
  return csv;
}

struct World : EngineFixture {
  TempDir tmp;
  EngineSetup setup = setupUnder(tmp.path());
  std::unique_ptr<Engine> engine;
  std::unique_ptr<Bridge> bridge;

  World() {
    open();
    engine->create(kSamplePassword, [](std::exception_ptr) {});
    loop.drain();
    engine->importCSV(healthCsv());
    loop.advance(1);
  }

  // A new engine over the same vault file, unlocked: nothing kept from an earlier check.
  void open() {
    bridge.reset();
    engine = std::make_unique<Engine>(services(), setup);
    bridge = std::make_unique<Bridge>(*engine, loop, Bridge::Host{});
    if (engine->vault.exists()) {
      engine->unlock(kSamplePassword, [](std::exception_ptr) {});
      loop.drain();
    }
  }

  // One "health.check" through the bridge, as the page sends it; the reply's size.
  std::size_t check() {
    std::size_t size = 0;
    bridge->receive(json::parse(R"({"method":"health.check"})"),
                    [&](Bridge::Reply reply) { size = reply.ok() ? reply.json->size() : 0; });
    loop.drain();
    return size;
  }
};

World& world() {
  static World w;
  return w;
}

void BM_HealthFirstCheck(benchmark::State& state) {
  World& w = world();
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.open();
    state.ResumeTiming();
    bytes = w.check();
    if (bytes == 0) state.SkipWithError("no report");
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

// Checked again with nothing changed, as after a sync that touched no login.
void BM_HealthCheckAgain(benchmark::State& state) {
  World& w = world();
  w.check();
  for (auto _ : state) {
    if (w.check() == 0) state.SkipWithError("no report");
  }
}

// The estimating alone on one thread, for comparison with the shared one above.
void BM_HealthPureOneThread(benchmark::State& state) {
  World& w = world();
  std::vector<Health::Login> logins;
  for (const Item& item : w.engine->vault.list()) {
    if (auto l = Health::login(item)) logins.push_back(std::move(*l));
  }
  const std::int64_t now = Vault::now();
  for (auto _ : state) {
    const Health::Report r = Health::check(logins, now, 1);
    benchmark::DoNotOptimize(r.weak.data());
  }
}

// CPU time counts every thread: on an idle machine with two cores the wall time is about half
// of it, plus what runs on the loop.
BENCHMARK(BM_HealthFirstCheck)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_HealthCheckAgain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HealthPureOneThread)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tainik

// The vault at the size of a large real collection: 10000 logins, a file of about 6 MB.
// Targets: save with its durable write <= 25 ms, reading the file <= 20 ms, decrypting every
// item on unlock <= 15 ms, importing 10000 CSV rows <= 250 ms (key derivation excluded).
#include <benchmark/benchmark.h>

#include "base/file.hpp"
#include "base/temp_dir.hpp"
#include "bench/sample_vault.hpp"
#include "vault/vault.hpp"

namespace tainik {
namespace {

constexpr int kItems = kSampleItems;
constexpr const char* kPassword = kSamplePassword;

// A vault of kItems logins on disk, an empty vault with the same header, and their key; made
// once, so no benchmark pays for key derivation.
struct Fixture {
  TempDir dir;
  std::filesystem::path full = dir / "full/vault.json";
  std::filesystem::path empty = dir / "empty/vault.json";
  std::string csv = sampleCsv();
  Crypto::Key key;

  Fixture() {
    Vault v(full);
    v.create(kPassword);
    Stored header;
    header.meta = v.stored().meta;
    writeFileDurably(empty, encodeStored(header));
    v.importCSV(csv);
    const Vault::KeyParams params = v.keyParams();
    key = Crypto::key(kPassword, params.salt, params.iter);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ReadFile(benchmark::State& state) {
  Fixture& f = fixture();
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(f.full));
  for (auto _ : state) {
    Vault v(f.full);
    benchmark::DoNotOptimize(v.stored().entries.size());
  }
}

void BM_UnlockWithKey(benchmark::State& state) {
  Fixture& f = fixture();
  Vault v(f.full);
  for (auto _ : state) {
    v.unlockWithKey(f.key);  // the check blob and every item
    benchmark::DoNotOptimize(v.locked());
  }
  state.counters["items"] = static_cast<double>(v.list().size());
}

void BM_SaveOne(benchmark::State& state) {
  Fixture& f = fixture();
  Vault v(f.full);
  v.unlockWithKey(f.key);
  Item item = v.list()[kItems / 2];
  for (auto _ : state) {
    item["pass"] = "changed " + std::to_string(state.iterations());
    benchmark::DoNotOptimize(v.save(item));
  }
}

void BM_ImportCsv(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string before = *readFile(f.empty);
  for (auto _ : state) {
    state.PauseTiming();
    writeFileDurably(f.empty, before);
    Vault v(f.empty);
    v.unlockWithKey(f.key);
    state.ResumeTiming();
    benchmark::DoNotOptimize(v.importCSV(f.csv));
  }
}

BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnlockWithKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveOne)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportCsv)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tainik

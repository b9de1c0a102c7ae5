// The vault at the size of a large real collection: 10000 logins, a file of about 6 MB.
// Targets: save with its durable write <= 25 ms, reading the file <= 20 ms, decrypting every
// item on unlock <= 15 ms, importing 10000 CSV rows <= 250 ms (key derivation excluded). An import
// looks for each row among the items already there: 10000 rows into a vault holding 10000 others
// (ImportCsvBeside) stays within 1.3 times what it took before the import compared anything.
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

// Imports `csv` into a fresh copy of the vault file `into` for every iteration.
void importInto(benchmark::State& state, const std::filesystem::path& into,
                const std::string& csv) {
  Fixture& f = fixture();
  const std::string before = *readFile(into);
  const std::filesystem::path copy = f.dir / "import/vault.json";
  for (auto _ : state) {
    state.PauseTiming();
    writeFileDurably(copy, before);
    Vault v(copy);
    v.unlockWithKey(f.key);
    state.ResumeTiming();
    v.importCSV(csv);
    benchmark::DoNotOptimize(v.stored().entries.size());
  }
}

void BM_ImportCsv(benchmark::State& state) { importInto(state, fixture().empty, fixture().csv); }

// 10000 new rows into a vault of 10000 other logins: every row is looked for among them.
void BM_ImportCsvBeside(benchmark::State& state) {
  std::string other = fixture().csv;
  for (std::size_t at = other.find("Site "); at != std::string::npos;
       at = other.find("Site ", at)) {
    other.replace(at, 5, "Page ");
  }
  importInto(state, fixture().full, other);
}

// The same 10000 rows again: all of them are already there, and nothing is written.
void BM_ImportCsvAgain(benchmark::State& state) {
  importInto(state, fixture().full, fixture().csv);
}

BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnlockWithKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveOne)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportCsvBeside)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportCsvAgain)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tainik

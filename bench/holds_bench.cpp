// What an item can hold, at size: 10000 logins in 200 folders, moving 1000 of them and renaming
// a folder (one write each); and a save in a vault holding 100 MB of attached files, which must
// cost no more than 1.2 times a save without (the contents are never rewritten).
#include <benchmark/benchmark.h>

#include "base/file.hpp"
#include "base/temp_dir.hpp"
#include "bench/sample_vault.hpp"
#include "vault/vault.hpp"

namespace tainik {
namespace {

constexpr int kFolders = 200;

struct Fixture {
  TempDir dir;
  std::filesystem::path plain = dir / "plain/vault.json";
  std::filesystem::path withFiles = dir / "files/vault.json";
  Crypto::Key key;

  Fixture() {
    {
      Vault v(plain);
      v.create(kSamplePassword);
      const Vault::KeyParams params = v.keyParams();
      key = Crypto::key(kSamplePassword, params.salt, params.iter);
      v.importCSV(sampleCsv());
      // Into 200 folders, ten groups of twenty.
      std::vector<std::vector<std::string>> byFolder(kFolders);
      const std::vector<Item> items = v.list();
      for (std::size_t i = 0; i < items.size(); ++i) {
        byFolder[i % kFolders].emplace_back(items[i].at("id").as_string());
      }
      for (int f = 0; f < kFolders; ++f) {
        v.moveItems(byFolder[f],
                    "Группа " + std::to_string(f / 20) + "/Папка " + std::to_string(f));
      }
    }
    // The same vault, with five 20 MB files attached.
    std::filesystem::create_directories(withFiles.parent_path());
    std::filesystem::copy_file(plain, withFiles);
    Vault v(withFiles);
    v.unlockWithKey(key);
    const std::vector<std::uint8_t> content(20 * 1024 * 1024, 7);
    const std::vector<Item> items = v.list();
    for (int i = 0; i < 5; ++i) {
      v.addFile(std::string(items[i].at("id").as_string()), "file" + std::to_string(i) + ".bin",
                content, 1);
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Move1000Items(benchmark::State& state) {
  Fixture& f = fixture();
  Vault v(f.plain);
  v.unlockWithKey(f.key);
  std::vector<std::string> ids;
  for (const Item& item : v.list()) {
    if (ids.size() < 1000) ids.emplace_back(item.at("id").as_string());
  }
  int round = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v.moveItems(ids, "Сюда/" + std::to_string(++round)));
  }
}

void BM_RenameFolderOf50(benchmark::State& state) {
  Fixture& f = fixture();
  Vault v(f.plain);
  v.unlockWithKey(f.key);
  std::string from = "Группа 1/Папка 20";
  int round = 0;
  for (auto _ : state) {
    std::string to = "Группа 1/Папка " + std::to_string(1000 + ++round);
    benchmark::DoNotOptimize(v.renameFolder(from, to));
    from = to;
  }
}

void saveOne(benchmark::State& state, const std::filesystem::path& file) {
  Fixture& f = fixture();
  Vault v(file);
  v.unlockWithKey(f.key);
  Item item = v.list()[kSampleItems / 2];
  for (auto _ : state) {
    item["pass"] = "changed " + std::to_string(state.iterations());
    benchmark::DoNotOptimize(v.save(item));
  }
}

void BM_SaveWithoutFiles(benchmark::State& state) { saveOne(state, fixture().plain); }
void BM_SaveBeside100MBOfFiles(benchmark::State& state) { saveOne(state, fixture().withFiles); }

BENCHMARK(BM_Move1000Items)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenameFolderOf50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveWithoutFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveBeside100MBOfFiles)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tainik

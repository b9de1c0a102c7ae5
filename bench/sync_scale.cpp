// How sync grows with the vault, through a real tainik-hub on 127.0.0.1 and the app's own sync
// code in process: for 10000 to 100000 records, the first upload from one device, a run with
// nothing to do right after it, a new device's first run until every item is listed, and the
// hub's database and log sizes while it runs and after it stopped.
// Targets at 50000: upload within 5 s, new device within 4 s (with unlock), nothing-to-do within
// 30 ms after 10000, the database with its log within twice the checkpointed size.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "base/temp_dir.hpp"
#include "bench/sample_vault.hpp"
#include "platform/memory/manual_loop.hpp"
#include "service/vault_sync.hpp"
#include "tests/hub_process.hpp"

namespace tainik {
namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double megabytes(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  return ec ? 0.0 : static_cast<double>(size) / (1024.0 * 1024.0);
}

// The hub's requests of a run, timed, so the run's own work on the vault shows apart.
class TimedRecords final : public RecordService {
 public:
  explicit TimedRecords(std::shared_ptr<const HubClient> client) : records_(std::move(client)) {}
  PullPage pull(const std::string& coll, std::int64_t since, int limit) const override {
    const auto start = Clock::now();
    PullPage page = records_.pull(coll, since, limit);
    waited += Clock::now() - start;
    return page;
  }
  PushAnswer push(const std::string& coll, json::array items,
                  std::optional<std::int64_t> since) const override {
    const auto start = Clock::now();
    PushAnswer answer = records_.push(coll, std::move(items), since);
    waited += Clock::now() - start;
    return answer;
  }
  mutable Clock::duration waited{};

 private:
  HubRecords records_;
};

double lastWait = 0;

SyncResult syncOnce(Vault& vault, std::shared_ptr<const HubClient> client) {
  ManualLoop loop;
  auto alive = std::make_shared<char>();
  SyncResult result;
  auto records = std::make_shared<TimedRecords>(std::move(client));
  syncVault(vault, loop, records, alive,
            [&](Outcome<SyncResult> outcome) { result = outcome.get(); });
  loop.drain();
  lastWait = ms(records->waited);
  return result;
}

void measure(int count) {
  TempDir tmp;
  HubProcess hub(tmp / "hub");
  setenv("SSL_CERT_FILE", hub.certificate.c_str(), 1);
  auto client = std::make_shared<HubClient>(hub.url, hub.fingerprint);
  client->token = client->registerAccount("bench", "account password", hub.invite(), "bench").token;

  Vault a(tmp / "a" / "vault.json");
  a.create(kSamplePassword);
  a.importCSV(sampleCsv(count));

  auto start = Clock::now();
  const SyncResult uploaded = syncOnce(a, client);
  const double upload = ms(Clock::now() - start);
  const double uploadWait = lastWait;

  start = Clock::now();
  const SyncResult idle = syncOnce(a, client);
  const double nothing = ms(Clock::now() - start);

  const std::filesystem::path db = tmp / "hub" / "hub.db";
  const double running = megabytes(db) + megabytes(db.string() + "-wal");
  const double log = megabytes(db.string() + "-wal");

  Vault b(tmp / "b" / "vault.json");
  start = Clock::now();
  const SyncResult joined = syncOnce(b, client);
  const double arrived = ms(Clock::now() - start);
  const double arrivedWait = lastWait;
  b.unlock(kSamplePassword);
  const std::size_t listed = b.list().size();
  const double all = ms(Clock::now() - start);

  hub.stop();  // the last connection's close checkpoints the log into the database
  const double checkpointed = megabytes(db);

  std::printf(
      "%6d records: upload %7.0f ms (%.0f waiting for the hub; pushed %lld) | nothing to do "
      "%5.1f ms (pulled %lld) | new device: sync %6.0f ms (%.0f waiting), with unlock and list "
      "%6.0f ms (%zu listed, pulled %lld) | hub running %.1f MiB (log %.1f) vs checkpointed "
      "%.1f MiB (%.2fx)\n",
      count, upload, uploadWait, static_cast<long long>(uploaded.pushed), nothing,
      static_cast<long long>(idle.pulled), arrived, arrivedWait, all, listed,
      static_cast<long long>(joined.pulled), running, log, checkpointed,
      checkpointed > 0 ? running / checkpointed : 0.0);
  std::fflush(stdout);
}

}  // namespace
}  // namespace tainik

int main(int argc, char** argv) {
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) tainik::measure(std::atoi(argv[i]));
    return 0;
  }
  for (const int count : {10000, 20000, 50000, 100000}) tainik::measure(count);
  return 0;
}

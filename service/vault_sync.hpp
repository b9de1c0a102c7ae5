#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/loop.hpp"
#include "service/record_service.hpp"
#include "vault/vault.hpp"

namespace tainik {

// What one run did.
// The largest sealed record the account service takes by default (tainik-hub's limit for one
// record): a larger one would make it refuse the whole push, and with it every other record.
inline constexpr std::size_t kMaxSyncedBlob = 160 * 1024;

struct SyncResult {
  std::int64_t pulled = 0;  // remote records written into the entries
  std::int64_t pushed = 0;  // entries sent (confirmed or not)
  bool relocked = false;    // the account's newer header replaced ours and the vault locked
  // Replaced versions whose passwords went into the winners' histories.
  std::int64_t merged = 0;
  // Entries left unsent because the service would refuse them as too large (kMaxSyncedBlob).
  std::int64_t tooLarge = 0;

  bool operator==(const SyncResult&) const = default;
};

// One sync run of the vault with the account: the header is reconciled through the "_meta"
// record, each collection is pulled from its cursor and merged by dirty flag and time, dirty
// entries are pushed in groups of 100, and the file is written once at the end of a successful
// run. Requests run on workers; every step that reads or changes the vault runs on the loop, so
// the page's operations interleave only between requests, never inside a step. `done` gets the
// result or the first request's error. The vault and the loop must outlive the run; `alive`
// expiring (the engine going away) ends it silently.
void syncVault(Vault& vault, Loop& loop, std::shared_ptr<const RecordService> service,
               std::weak_ptr<char> alive, std::function<void(Outcome<SyncResult>)> done);

}  // namespace tainik

#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/temp_dir.hpp"
#include "hub/service.hpp"
#include "hub/sqlite_store.hpp"
#include "hub/testing/hub_test_support.hpp"
#include "hub/testing/store_places.hpp"
#include "platform/memory/manual_loop.hpp"
#include "service/record_service.hpp"
#include "service/vault_sync.hpp"

namespace tainik::testkit {

// One account on the real hub service, in process, over a temporary database (SQLite, or a
// fresh database of the tests' PostgreSQL server): the rules the devices meet are the hub's
// own, not a copy of them. Check place() with TAINIK_NEED_STORE before using a PostgreSQL one.
class AccountOnHub {
 public:
  explicit AccountOnHub(StoreKind kind = StoreKind::kSqlite);
  const StorePlace& place() const { return place_; }
  PullPage pull(const std::string& coll, std::int64_t since, int limit);
  PushAnswer push(const std::string& coll, json::array items, std::optional<std::int64_t> since);
  Store& store() { return *store_; }
  std::int64_t accountId();

 private:
  StorePlace place_;
  ManualClock clock_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Service> service_;
  std::string token_;
};

// What happens to one call of a run, counted from 1.
struct Fault {
  enum Kind { kFail, kLoseAnswer, kHold } kind = kFail;
  // kHold: runs before the call reaches the hub, as another device's whole run would while
  // this one's request is on its way.
  std::function<void()> meanwhile;
};

// A device's way to the account: passes calls to the hub unless its plan says otherwise.
class FaultyLink final : public RecordService {
 public:
  explicit FaultyLink(AccountOnHub& hub) : hub_(hub) {}
  PullPage pull(const std::string& coll, std::int64_t since, int limit) const override;
  PushAnswer push(const std::string& coll, json::array items,
                  std::optional<std::int64_t> since) const override;

  // Faults by call number within the next run; reset() before each run.
  void reset(std::map<int, Fault> plan = {}) {
    plan_ = std::move(plan);
    calls_ = 0;
  }
  // Records received from pulls that started past position 0: what a run downloaded beyond
  // the header's look-up.
  mutable std::size_t downloaded = 0;

 private:
  template <typename F>
  auto call(F&& f) const;

  AccountOnHub& hub_;
  std::map<int, Fault> plan_;
  mutable int calls_ = 0;
};

// One computer: its own loop, vault file and link.
class Device {
 public:
  Device(AccountOnHub& hub, const std::filesystem::path& file)
      : vault(file), link(std::make_shared<FaultyLink>(hub)) {}
  // Runs a whole sync; the error's message, or the result.
  std::variant<SyncResult, std::string> sync(std::map<int, Fault> plan = {});
  // A sync that must succeed.
  SyncResult synced();

  ManualLoop loop;
  Vault vault;
  std::shared_ptr<FaultyLink> link;
  std::shared_ptr<char> alive = std::make_shared<char>();
};

}  // namespace tainik::testkit

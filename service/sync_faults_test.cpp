// Sync against the real hub service with calls that fail, lose their answers or are held back
// while another device syncs: each case once lost an edit or left a device behind.
#include <gtest/gtest.h>

#include <random>

#include "base/file.hpp"
#include "service/testing/faulty_hub.hpp"
#include "vault/vault_test_access.hpp"

namespace tainik {
namespace {

using testkit::AccountOnHub;
using testkit::Device;
using testkit::Fault;

constexpr const char* kPassword = "correct horse";

// The calls of a run with nothing to push: the header's look-up (1), then one pull per
// collection, "vault" (2) before "totp".
constexpr int kTotpPull = 3;
// With changes in "vault", its push comes right after its pull.
constexpr int kVaultPush = 3;

Item login(const std::string& title, const std::string& user = "u") {
  Item item;
  item["t"] = "login";
  item["title"] = title;
  item["user"] = user;
  return item;
}

std::string field(const Vault& v, const std::string& id, const char* key) {
  for (const Item& item : v.list()) {
    if (item.at("id").as_string() == id) return std::string(item.at(key).as_string());
  }
  return "<not listed>";
}

Item listed(const Vault& v, const std::string& id) {
  for (const Item& item : v.list()) {
    if (item.at("id").as_string() == id) return item;
  }
  return {};
}

class SyncFaultsTest : public ::testing::Test {
 protected:
  Device& device(const char* name) {
    devices_.push_back(std::make_unique<Device>(hub_, dir_ / name / "vault.json"));
    return *devices_.back();
  }
  // A first device with a vault, and a second that joined and unlocked it.
  std::pair<Device&, Device&> pair() {
    Device& a = device("a");
    a.vault.create(kPassword);
    a.synced();
    Device& b = device("b");
    b.synced();
    b.vault.unlock(kPassword);
    return {a, b};
  }
  // Moves an entry's time, as an edit made that much later would have it.
  static void later(Vault& v, const std::string& id, std::int64_t ms) {
    VaultTestAccess::shiftTime(v, id, ms);
  }

  TempDir dir_;
  AccountOnHub hub_;
  std::vector<std::unique_ptr<Device>> devices_;
};

// A run that merged one collection and then failed must leave what it merged on show, or the
// next edit made from the stale view writes the old content back over everyone's.
TEST_F(SyncFaultsTest, APartlyFailedRunLeavesNoStaleView) {
  auto [a, b] = pair();
  const std::string id = a.vault.save(login("old"));
  a.synced();
  b.synced();
  Item renamed = listed(a.vault, id);
  renamed["title"] = "new";
  a.vault.save(renamed);
  a.synced();
  const auto fileBefore = readFile(b.vault.file());

  EXPECT_EQ(b.sync({{kTotpPull, {}}}).index(), 1u) << "the run fails";
  EXPECT_EQ(field(b.vault, id, "title"), "new") << "what it merged is listed";
  EXPECT_EQ(readFile(b.vault.file()), fileBefore) << "a failed run writes nothing";
  b.synced();
  EXPECT_EQ(Vault(b.vault.file()).stored(), b.vault.stored())
      << "the next successful run writes what the failed one merged";

  Item edited = listed(b.vault, id);
  edited["user"] = "changed on b";
  b.vault.save(edited);
  b.synced();
  a.synced();
  EXPECT_EQ(field(a.vault, id, "title"), "new");
  EXPECT_EQ(field(a.vault, id, "user"), "changed on b");
}

// A's run pulls, then its push is held until B's whole run is over: A's older edit reaches the
// hub last and must not replace B's later one anywhere.
TEST_F(SyncFaultsTest, AnOlderEditArrivingLastDoesNotWin) {
  auto [a, b] = pair();
  const std::string id = a.vault.save(login("first"));
  a.synced();
  b.synced();
  Item onA = listed(a.vault, id);
  onA["title"] = "edited on a";
  a.vault.save(onA);
  Item onB = listed(b.vault, id);
  onB["title"] = "edited on b, a second later";
  b.vault.save(onB);
  later(b.vault, id, 1000);

  const auto r = a.sync({{kVaultPush, {Fault::kHold, [&] { b.synced(); }}}});
  ASSERT_EQ(r.index(), 0u) << std::get<std::string>(r);
  EXPECT_EQ(field(a.vault, id, "title"), "edited on b, a second later")
      << "the run fetched the version that won";
  EXPECT_FALSE(a.vault.stored().entries[*a.vault.findEntry(id)].dirty)
      << "a push that lost does not leave content nobody else has marked as changed";
  b.synced();
  a.synced();
  EXPECT_EQ(field(b.vault, id, "title"), "edited on b, a second later");
  EXPECT_EQ(hub_.store().record(hub_.accountId(), "vault", id)->updated,
            b.vault.stored().entries[*b.vault.findEntry(id)].updated);
}

// The hub stored a push but its answer never arrived: the next run must settle the records as
// sent, neither leaving them changed forever nor storing them twice.
TEST_F(SyncFaultsTest, APushWhoseAnswerWasLost) {
  auto [a, b] = pair();
  for (const char* title : {"one", "two", "three"}) a.vault.save(login(title));
  EXPECT_EQ(a.sync({{kVaultPush, {Fault::kLoseAnswer, {}}}}).index(), 1u);
  const std::int64_t seqAfterLoss =
      hub_.store().records(hub_.accountId(), "vault", 0, 100).back().seq;
  const SyncResult r = a.synced();
  EXPECT_EQ(r.pushed, 0) << "found as already stored";
  for (const Entry& e : a.vault.stored().entries) EXPECT_FALSE(e.dirty) << e.id;
  EXPECT_EQ(hub_.store().records(hub_.accountId(), "vault", 0, 100).back().seq, seqAfterLoss)
      << "nothing was stored again";
  b.synced();
  EXPECT_EQ(b.vault.list().size(), 3u);
}

// Records a device pushed are its own: the next run must not download them again.
TEST_F(SyncFaultsTest, OwnRecordsDoNotComeBack) {
  auto [a, b] = pair();
  for (int i = 0; i < 120; ++i) a.vault.save(login("n" + std::to_string(i)));
  const Stored pushedState = (a.synced(), a.vault.stored());
  a.link->downloaded = 0;
  const SyncResult again = a.synced();
  EXPECT_EQ(again, SyncResult{});
  EXPECT_EQ(a.link->downloaded, 0u);
  EXPECT_EQ(a.vault.stored(), pushedState);

  // Another device's records still arrive, and ours are recognised even where the hub could
  // not vouch for our position.
  b.vault.save(login("from b"));
  b.synced();
  a.vault.save(login("from a"));
  EXPECT_EQ(a.synced().pulled, 1);
  EXPECT_EQ(b.synced().pulled, 1);
  EXPECT_EQ(a.synced(), SyncResult{});
}

// One record the hub would refuse must not stop every other record from travelling.
TEST_F(SyncFaultsTest, ARecordTheHubWouldRefuseStaysBehindAlone) {
  auto [a, b] = pair();
  const std::string good = a.vault.save(login("fine"));
  VaultTestAccess::edit(a.vault, [](Stored& s) {
    s.entries.push_back({std::string(201, 'x'), "vault", "v1.x", 1, false, true, 0});
    s.entries.push_back({"_meta", "vault", "v1.x", 1, false, true, 0});
  });
  a.synced();
  b.synced();
  EXPECT_EQ(field(b.vault, good, "title"), "fine");
  EXPECT_TRUE(a.vault.stored().entries.back().dirty);
}

// A header record on the hub that does not read is replaced by a device's own, however late its
// time: otherwise no new device could ever join the account.
TEST_F(SyncFaultsTest, ADamagedHeaderOnTheHubIsReplaced) {
  Device& a = device("a");
  a.vault.create(kPassword);
  a.synced();
  json::array damaged;
  damaged.push_back(
      json::object{{"id", "_meta"}, {"blob", "{not a header"}, {"updated", 1LL << 50}});
  hub_.push("vault", damaged, std::nullopt);
  a.synced();
  Device& b = device("b");
  b.synced();
  EXPECT_EQ(b.vault.stored().meta, a.vault.stored().meta);
  b.vault.unlock(kPassword);
}

// Three devices edit, create and delete at random while their calls fail, lose answers and
// overlap; once the faults stop, every device must list the same items, each at its latest edit.
TEST_F(SyncFaultsTest, RandomEditsAndFaultsConverge) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir dir;
    AccountOnHub hub;
    std::vector<std::unique_ptr<Device>> devices;
    for (const char* name : {"a", "b", "c"}) {
      devices.push_back(std::make_unique<Device>(hub, dir / name / "vault.json"));
    }
    devices[0]->vault.create(kPassword);
    for (auto& d : devices) {
      d->synced();
      if (d->vault.locked()) d->vault.unlock(kPassword);
    }

    // Per item, the latest edit made anywhere: its time and what it said ("" for a deletion).
    struct Latest {
      std::int64_t updated = 0;
      std::vector<std::string> titles;  // more than one only for edits made in the same millisecond
    };
    std::map<std::string, Latest> latest;
    const auto made = [&](Device& d, const std::string& id, const std::string& title) {
      const std::int64_t updated = d.vault.stored().entries[*d.vault.findEntry(id)].updated;
      Latest& l = latest[id];
      if (updated > l.updated) l = Latest{updated, {}};
      if (updated == l.updated) l.titles.push_back(title);
    };

    std::mt19937 random(seed);
    const auto pick = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    for (int step = 0; step < 300; ++step) {
      Device& d = *devices[pick(devices.size())];
      const std::vector<Item> items = d.vault.list();
      const std::string title = "s" + std::to_string(step);
      switch (pick(6)) {
        case 0:
          made(d, d.vault.save(login(title)), title);
          break;
        case 1:
        case 2:
          if (!items.empty()) {
            Item item = items[pick(items.size())];
            item["title"] = title;
            made(d, d.vault.save(item), title);
          }
          break;
        case 3:
          if (!items.empty()) {
            const std::string id(items[pick(items.size())].at("id").as_string());
            d.vault.deleteItem(id);
            made(d, id, "");
          }
          break;
        default: {
          std::map<int, Fault> plan;
          const int call = static_cast<int>(pick(5)) + 1;
          switch (pick(4)) {
            case 0:
              plan[call] = {Fault::kFail, {}};
              break;
            case 1:
              plan[call] = {Fault::kLoseAnswer, {}};
              break;
            case 2: {
              Device& other = *devices[pick(devices.size())];
              if (&other != &d) plan[call] = {Fault::kHold, [&other] { other.sync(); }};
              break;
            }
            default:
              break;
          }
          d.sync(std::move(plan));
        }
      }
    }
    for (int round = 0; round < 3; ++round) {
      for (auto& d : devices) d->synced();
    }

    const auto shown = [](const Vault& v) {
      std::map<std::string, std::string> out;
      for (const Item& item : v.list())
        out[std::string(item.at("id").as_string())] = std::string(item.at("title").as_string());
      return out;
    };
    const auto first = shown(devices[0]->vault);
    for (auto& d : devices) {
      EXPECT_EQ(shown(d->vault), first);
      for (const Entry& e : d->vault.stored().entries) EXPECT_FALSE(e.dirty) << e.id;
    }
    for (const auto& [id, l] : latest) {
      const auto it = first.find(id);
      const std::string now = it == first.end() ? "" : it->second;
      EXPECT_NE(std::find(l.titles.begin(), l.titles.end(), now), l.titles.end())
          << id << " shows \"" << now << "\"";
    }
  }
}

}  // namespace
}  // namespace tainik

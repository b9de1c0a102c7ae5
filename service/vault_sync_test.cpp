/*
 * Runs whole sync runs between vaults kept in temporary files and one in-memory account, then
 * checks the result, the stored entries and what the account holds. Each test builds its state
 * with ordinary vault calls or by editing the stored data directly, starts a run through the
 * fixture, and drains the loop by hand until the answer arrives. Vaults that share the fixture's
 * account act as separate devices, so the order of their runs decides who sees whose change. The
 * account's switches cut pages short, fail a pull, freeze a cursor or lose an answer.
 */
#include "service/vault_sync.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "base/file.hpp"
#include "base/temp_dir.hpp"
#include "platform/memory/manual_loop.hpp"
#include "vault/vault_test_access.hpp"

namespace tainik {
namespace {

constexpr const char* kPassword = "correct horse";

// The account's side, in memory: records per collection with a sequence number per account, as
// the real service keeps them.
class FakeAccount final : public RecordService {
 public:
  // The map is walked in ascending number order, so the cursor ends on the last record handed out.
  // `more` is set only once a further record is met: with records 1 to 7 and a limit of 3 the
  // pages end at 3, 6 and 7, and only the last says there is no more.
  PullPage pull(const std::string& coll, std::int64_t since, int limit) const override {
    ++pulls;
    const std::size_t pageLimit = std::min(this->limit, static_cast<std::size_t>(limit));
    if (failPulls && coll == *failPulls) throw VaultError("Нет связи с сервером");
    PullPage page;
    page.cursor = since;
    for (const auto& [seq, item] : records[coll]) {
      if (seq <= since) continue;
      if (page.items.size() == pageLimit) {
        page.more = true;
        break;
      }
      page.items.push_back(item);
      page.cursor = seq;
    }
    // Keeps the items but hands back the caller's own cursor with `more` set, so a caller that
    // trusted `more` alone would ask forever.
    if (stuckCursor) page = PullPage{page.items, since, true};
    return page;
  }

  PushAnswer push(const std::string& coll, json::array items,
                  std::optional<std::int64_t>) const override {
    pushes.push_back({coll, items.size()});
    if (duringPush) duringPush();
    // Returns before anything is stored, while `dropResults` below returns after storing. To the
    // caller both look the same: an answer without results.
    if (storeNothing) return {};
    std::vector<Pushed> results;
    for (const json::value& v : items) {
      const json::object& o = v.as_object();
      RemoteItem item{std::string(o.at("id").as_string()), ++seq, o.at("updated").as_int64(),
                      o.contains("deleted") && o.at("deleted").as_bool(),
                      std::string(o.at("blob").as_string())};
      if (item.id == "_meta") headerHadDeleted = o.contains("deleted");
      auto& list = records[coll];
      // A collection holds one record per id, so pushing again moves the record to a new number:
      // one stored at 1 and sent again when the counter is at 6 is found only at 7. Devices whose
      // cursor has passed 1 therefore still receive it.
      std::erase_if(list, [&](const auto& r) { return r.second.id == item.id; });
      list.emplace(item.seq, item);
      results.push_back({item.id, item.seq});
    }
    if (dropResults) return {};
    return {results, std::nullopt};
  }

  std::optional<Meta> header() const {
    for (const auto& [seq, item] : records["vault"]) {
      if (item.id == "_meta") return decodeMeta(item.blob);
    }
    return std::nullopt;
  }

  // Collection, then record number, then record. The numbers come from the one counter below, so
  // those within a single collection can have gaps.
  mutable std::map<std::string, std::map<std::int64_t, RemoteItem>> records;
  mutable std::int64_t seq = 0;
  mutable int pulls = 0;
  mutable std::vector<std::pair<std::string, std::size_t>> pushes;
  // Starts true so that the check for false can pass only after a header was really pushed.
  mutable bool headerHadDeleted = true;
  std::size_t limit = 500;
  std::optional<std::string> failPulls;
  bool stuckCursor = false;
  bool dropResults = false;
  bool storeNothing = false;
  std::function<void()> duringPush;
};

class VaultSyncTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeAccount> account = std::make_shared<FakeAccount>();
  ManualLoop loop;
  TempDir tmp;
  // The run gets only a weak pointer to this. The fixture holds it for the whole test, because a
  // run that found it expired would end without calling back.
  std::shared_ptr<char> alive = std::make_shared<char>();

  // Runs one sync to its end; the error message, or the result.
  std::variant<SyncResult, std::string> sync(Vault& vault) {
    std::optional<std::variant<SyncResult, std::string>> out;
    // The callback writes to a local by reference, which holds because the loop is drained before
    // this function returns. Getting the outcome rethrows a failed run's error, and its text
    // becomes the second alternative.
    syncVault(vault, loop, account, alive, [&](Outcome<SyncResult> outcome) {
      try {
        out = outcome.get();
      } catch (const std::exception& e) {
        out = std::string(e.what());
      }
    });
    loop.drain();
    EXPECT_TRUE(out.has_value());
    return out.value_or(std::string("<no answer>"));
  }
  SyncResult ok(Vault& vault) {
    auto r = sync(vault);
    // The error text is read only when the expectation fails, which is exactly when the variant
    // holds a string.
    EXPECT_TRUE(std::holds_alternative<SyncResult>(r)) << std::get<std::string>(r);
    return std::holds_alternative<SyncResult>(r) ? std::get<SyncResult>(r) : SyncResult{};
  }

  static Item note(const std::string& title, const char* kind = "note") {
    Item item;
    item["t"] = kind;
    item["title"] = title;
    return item;
  }
  static std::vector<std::string> titles(const Vault& v) {
    std::vector<std::string> out;
    for (const Item& item : v.list()) out.emplace_back(item.at("title").as_string());
    return out;
  }
};

TEST_F(VaultSyncTest, TwoDevicesShareOneVault) {
  Vault a(tmp / "a/vault.json");
  a.create(kPassword);
  a.save(note("first"));
  a.save(note("code", "totp"));
  SyncResult r = ok(a);
  EXPECT_EQ(r.pushed, 2);
  EXPECT_TRUE(account->header());
  EXPECT_FALSE(account->headerHadDeleted) << "the header record has no deleted member";
  EXPECT_EQ(account->pushes.front().first, "vault") << "the header goes up before anything else";
  for (const Entry& e : a.stored().entries) EXPECT_FALSE(e.dirty);

  Vault b(tmp / "b/vault.json");
  r = ok(b);
  EXPECT_FALSE(r.relocked) << "a new device had no key to drop";
  EXPECT_EQ(r.pulled, 2);
  EXPECT_TRUE(b.exists());
  EXPECT_TRUE(b.locked());
  EXPECT_EQ(Vault(tmp / "b/vault.json").stored(), b.stored()) << "the run wrote the file";
  b.unlock(kPassword);
  EXPECT_EQ(titles(b), (std::vector<std::string>{"first", "code"}));

  // Edits and a deletion on both sides meet.
  Item edited = b.list()[0];
  edited["title"] = "first, edited on b";
  b.save(edited);
  a.deleteItem(a.list()[1].at("id").as_string().c_str());
  a.save(note("second"));
  // Three runs are needed: a sends its deletion and "second", b takes those and sends its edit,
  // and only a's next run can fetch that edit.
  ok(a);
  ok(b);
  ok(a);
  EXPECT_EQ(titles(a), titles(b));
  EXPECT_EQ(titles(a), (std::vector<std::string>{"first, edited on b", "second"}));
  EXPECT_EQ(a.stored().entries.size(), b.stored().entries.size()) << "nothing is duplicated";
}

TEST_F(VaultSyncTest, APasswordChangeElsewhereRelocks) {
  Vault a(tmp / "a/vault.json");
  a.create(kPassword);
  a.save(note("kept"));
  ok(a);
  Vault b(tmp / "b/vault.json");
  ok(b);
  b.unlock(kPassword);
  // Saved after b's last run, so the account has not seen it when a changes the password.
  b.save(note("not yet sent"));

  a.changePassword(kPassword, "new password");
  ok(a);
  const SyncResult r = ok(b);
  EXPECT_TRUE(r.relocked);
  EXPECT_TRUE(b.locked());
  EXPECT_EQ(b.stored().meta, account->header());
  EXPECT_EQ(b.stored().entries.size(), 2u) << "the unsent entry stays, the rest is fetched again";
  b.unlock("new password");
  // The unsent entry was sealed under the old key: it no longer opens, and sync keeps it here
  // until the old password opens it; sent as it is, A could not open it either.
  EXPECT_EQ(titles(b), (std::vector<std::string>{"kept"}));
  EXPECT_EQ(b.staleCount(), 1u);
  // Both devices run before the recovery, giving b a chance to send the stale entry. Only then
  // does a's zero count show that it was held back.
  ok(b);
  ok(a);
  EXPECT_EQ(a.skipped(), 0u) << "nothing A cannot open reached it";

  EXPECT_EQ(b.recoverEarlier(Vault::proveEarlier(b.stored().earlier, kPassword)), 1u);
  EXPECT_THAT(titles(b), ::testing::UnorderedElementsAre("kept", "not yet sent"));
  ok(b);
  ok(a);
  EXPECT_THAT(titles(a), ::testing::UnorderedElementsAre("kept", "not yet sent"));
  EXPECT_EQ(b.stored().earlier, a.stored().earlier) << "both know the vault's earlier header";
}

TEST_F(VaultSyncTest, EqualTimesLetTheAccountsHeaderWin) {
  Vault a(tmp / "a/vault.json");
  a.create(kPassword);
  ok(a);
  Vault b(tmp / "b/vault.json");
  b.create("another password");
  // The two vaults were created separately and so differ in salt. Copying the time across leaves a
  // tie that only the rule for equal times can settle.
  VaultTestAccess::edit(b, [&](Stored& s) { s.meta->updated = account->header()->updated; });
  const std::string dirty = b.save(note("dirty"));
  // The second flag is the dirty one, so this entry counts as already sent and may be dropped when
  // the header is replaced.
  Entry clean{"clean", "vault", "v1.x", 1, false, false, 3};
  VaultTestAccess::edit(b, [&](Stored& s) { s.entries.push_back(clean); });
  const SyncResult r = ok(b);
  EXPECT_TRUE(r.relocked);
  EXPECT_EQ(b.stored().meta->salt, account->header()->salt);
  ASSERT_EQ(b.stored().entries.size(), 1u);
  EXPECT_EQ(b.stored().entries[0].id, dirty) << "clean entries go, dirty ones stay (and are sent)";

  // Same salt, other times: nothing moves.
  const auto pushes = account->pushes.size();
  VaultTestAccess::edit(a, [&](Stored& s) { s.meta->updated += 5000; });
  ok(a);
  EXPECT_EQ(account->pushes.size(), pushes);
}

TEST_F(VaultSyncTest, MergeRules) {
  Vault v(tmp / "v/vault.json");
  v.create(kPassword);
  ok(v);
  auto& remote = account->records;
  const auto record = [&](const char* coll, const char* id, std::int64_t updated) {
    // Writes past `push`, under a fresh number above v's cursors, so the next run has to fetch it.
    const std::int64_t s = ++account->seq;
    remote[coll][s] = RemoteItem{id, s, updated, false, std::string("v1.remote-") + id};
  };
  VaultTestAccess::edit(v, [](Stored& s) {
    s.entries = {{"clean", "vault", "v1.local", 2000, false, false, 1},
                 {"dirty", "vault", "v1.local", 1000, false, true, 1},
                 {"moves", "vault", "v1.local", 1, false, false, 1}};
  });
  record("vault", "clean", 1000);
  record("vault", "dirty", 1000);
  record("totp", "moves", 5);
  record("vault", "new", 7);
  const SyncResult r = ok(v);
  // "clean", "moves" and "new" are written. "dirty" is not counted: both times are 1000, and a tie
  // keeps the local version.
  EXPECT_EQ(r.pulled, 3);
  EXPECT_EQ(v.stored().entries[0].blob, "v1.remote-clean")
      << "a clean entry takes even an older record";
  EXPECT_EQ(v.stored().entries[1].blob, "v1.local") << "a dirty entry at least as new wins";
  EXPECT_FALSE(v.stored().entries[1].dirty) << "and was pushed in the same run";
  EXPECT_EQ(v.stored().entries[2].coll, "totp");
  EXPECT_EQ(v.stored().entries[3].id, "new");
  for (const Entry& e : v.stored().entries) EXPECT_NE(e.id, "_meta");
  // Cursors are kept per collection: this one stops at the number of "moves", although "new" took
  // a higher one in the other collection.
  EXPECT_EQ(v.stored().cursors.at("totp"), account->records["totp"].rbegin()->first);
}

TEST_F(VaultSyncTest, PushesGoInGroupsOfAHundred) {
  Vault v(tmp / "v/vault.json");
  v.create(kPassword);
  VaultTestAccess::edit(v, [](Stored& s) {
    for (int i = 0; i < 250; ++i) {
      s.entries.push_back({"e" + std::to_string(i), "vault", "v1.x", i, false, true, 0});
    }
  });
  account->pushes.clear();
  const SyncResult r = ok(v);
  EXPECT_EQ(r.pushed, 250);
  std::vector<std::size_t> sizes;
  for (const auto& [coll, n] : account->pushes) {
    // The header travels in the same collection as a push of one record, so groups of one are left
    // out. That hides no entries here, since 250 splits into 100, 100 and 50.
    if (coll == "vault" && n != 1) sizes.push_back(n);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
}

// A record the service would refuse as too large would stop every push of its group: it stays
// here, dirty, and the run says so, while the rest is sent.
TEST_F(VaultSyncTest, AnEntryTooLargeForTheServiceStaysAndIsCounted) {
  Vault v(tmp / "v/vault.json");
  v.create(kPassword);
  Item big = note("big");
  // The text alone is 163840 bytes, so with the title and the sealing around it the record goes
  // over the limit.
  big["notes"] = std::string(kMaxSyncedBlob, 'x');
  const std::string bigId = v.save(big);
  v.save(note("small"));
  const SyncResult r = ok(v);
  EXPECT_EQ(r.tooLarge, 1);
  EXPECT_EQ(r.pushed, 1) << "the small note (the header is not counted)";
  EXPECT_EQ(account->records["vault"].size(), 2u);
  EXPECT_TRUE(v.stored().entries[*v.findEntry(bigId)].dirty);
}

TEST_F(VaultSyncTest, PagingAndItsLimits) {
  Vault a(tmp / "a/vault.json");
  a.create(kPassword);
  for (int i = 0; i < 7; ++i) a.save(note("n" + std::to_string(i)));
  ok(a);
  // Lowered only after a has uploaded. The collection holds the header and seven notes, so b needs
  // pages of 3, 3 and 2 records, and the header is not counted as pulled.
  account->limit = 3;
  Vault b(tmp / "b/vault.json");
  EXPECT_EQ(ok(b).pulled, 7);
  EXPECT_EQ(b.stored().cursors.at("vault"), account->seq);

  account->stuckCursor = true;
  Vault c(tmp / "c/vault.json");
  const int before = account->pulls;
  EXPECT_EQ(sync(c).index(), 0u) << "a cursor that does not move ends the paging";
  // A loose bound: it allows several requests per collection but not endless paging.
  EXPECT_LT(account->pulls - before, 10);
}

TEST_F(VaultSyncTest, TheHeaderIsFoundBeyondTheFirstPage) {
  Vault a(tmp / "a/vault.json");
  a.create(kPassword);
  for (int i = 0; i < 5; ++i) a.save(note("n" + std::to_string(i)));
  ok(a);
  a.changePassword(kPassword, "new password");  // the header now has the highest number
  ok(a);
  account->limit = 2;
  Vault b(tmp / "b/vault.json");
  b.create("unrelated password");
  // With time 0 b's header is older than the account's, so b has to adopt that one once it is
  // found.
  VaultTestAccess::edit(b, [&](Stored& s) { s.meta->updated = 0; });
  ok(b);
  EXPECT_EQ(b.stored().meta, account->header()) << "b found the account's header and adopted it";
}

TEST_F(VaultSyncTest, AFailureWritesNothing) {
  Vault a(tmp / "a/vault.json");
  a.create(kPassword);
  a.save(note("x"));
  ok(a);
  Vault b(tmp / "b/vault.json");
  // The "vault" collection still answers, so its entry is already merged in memory when the run
  // fails, before the file is written.
  account->failPulls = "totp";
  EXPECT_EQ(sync(b), (std::variant<SyncResult, std::string>{std::string("Нет связи с сервером")}));
  EXPECT_FALSE(std::filesystem::exists(tmp / "b/vault.json"));
  EXPECT_EQ(b.stored().entries.size(), 1u) << "what was merged stays in memory";
  account->failPulls.reset();
  // The same vault object runs again with the entry already merged, and the run must still write
  // the file.
  ok(b);
  EXPECT_TRUE(Vault(tmp / "b/vault.json").exists());
}

TEST_F(VaultSyncTest, AnEditDuringItsPushStaysDirty) {
  Vault v(tmp / "v/vault.json");
  v.create(kPassword);
  const std::string id = v.save(note("before"));
  ok(v);
  Item item = v.list()[0];
  item["title"] = "sent";
  v.save(item);
  account->duringPush = [&] {
    // The edit is posted because the vault may change only on the loop. It lands after "sent" was
    // taken for the request and before the answer is applied; if that answer cleared the flag
    // regardless, the later text would never be sent.
    loop.post([&] {
      Item later = item;
      later["title"] = "typed while sending";
      v.save(later);
    });
  };
  ok(v);
  const Entry& e = v.stored().entries[*v.findEntry(id)];
  EXPECT_TRUE(e.dirty) << "the newer edit must go with the next run";
  // Left in place, the hook would save again during the next push and the entry would stay dirty.
  account->duringPush = nullptr;
  ok(v);
  EXPECT_FALSE(v.stored().entries[*v.findEntry(id)].dirty);

  // Stored, but the answer got lost: pulling again finds our own record and settles it.
  account->dropResults = true;
  v.save(note("answer lost"));
  ok(v);
  EXPECT_FALSE(v.stored().entries.back().dirty);
  // The push returned no number, so this one can only have come from pulling the record back.
  EXPECT_EQ(v.stored().entries.back().seq, account->seq);

  // Neither stored nor answered: it stays changed, to be sent again.
  account->storeNothing = true;
  v.save(note("not taken"));
  ok(v);
  EXPECT_TRUE(v.stored().entries.back().dirty) << "no result, still dirty";
}

}  // namespace
}  // namespace tainik

#include "hub/sqlite_store.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include <sqlite3.h>

#include "base/temp_dir.hpp"

namespace tainik {
namespace {

Account newAccount(const std::string& login) {
  return Account{0, login, Bytes(16, 1), 1000, Bytes(32, 2)};
}

// An account "anna" in a fresh store; its id.
std::int64_t anAccount(SqliteStore& store) {
  store.addInvite("anna's", 1);
  Account anna = newAccount("anna");
  EXPECT_EQ(store.createAccount(anna, "anna's", 1), Registration::kCreated);
  return anna.id;
}

std::vector<std::string> ids(const std::vector<Record>& records) {
  std::vector<std::string> out;
  for (const Record& r : records) out.push_back(r.id + "@" + std::to_string(r.seq));
  return out;
}

TEST(SqliteStoreTest, WhatWasAcknowledgedIsThereAfterReopening) {
  TempDir dir;
  const auto file = dir / "hub.db";
  std::int64_t id = 0;
  {
    SqliteStore store(file);
    store.addInvite("inv", 1);
    Account anna = newAccount("anna");
    ASSERT_EQ(store.createAccount(anna, "inv", 1), Registration::kCreated);
    id = anna.id;
    store.addToken("tok", id, "laptop", 2);
    store.addCode(id, "code", 99);
    EXPECT_EQ(store.putRecords(id, "vault", {{"a", 0, 10, false, "x"}, {"b", 0, 11, true, ""}},
                               std::nullopt),
              (PutResult{{1, 2}, std::nullopt}));
  }
  SqliteStore store(file);
  EXPECT_EQ(std::filesystem::status(file).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto anna = store.findAccount("anna");
  ASSERT_TRUE(anna);
  EXPECT_EQ(anna->salt, Bytes(16, 1));
  EXPECT_EQ(anna->iterations, 1000u);
  EXPECT_EQ(anna->hash, Bytes(32, 2));
  ASSERT_TRUE(store.tokenAccount("tok"));
  EXPECT_EQ(store.tokenAccount("tok")->login, "anna");

  const auto records = store.records(id, "vault", 0, 10);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].id, "b");
  EXPECT_EQ(records[1].updated, 11);
  EXPECT_TRUE(records[1].deleted);
  // The account's counter goes on from where it was, so no position is handed out twice.
  EXPECT_EQ(store.putRecords(id, "totp", {{"c", 0, 12, false, "y"}}, std::nullopt).seqs,
            (std::vector<std::optional<std::int64_t>>{3}));

  const auto code = store.takeCode("code");
  ASSERT_TRUE(code);
  EXPECT_EQ(code->login, "anna");
  EXPECT_EQ(code->expires, 99);
  EXPECT_FALSE(store.takeCode("code"));
}

TEST(SqliteStoreTest, AnInvitationMakesOneAccountAndSurvivesATakenLogin) {
  TempDir dir;
  SqliteStore store(dir / "hub.db");
  store.addInvite("one", 1);
  store.addInvite("two", 1);
  Account anna = newAccount("anna");
  EXPECT_EQ(store.createAccount(anna, "one", 1), Registration::kCreated);
  Account again = newAccount("anna");
  EXPECT_EQ(store.createAccount(again, "one", 1), Registration::kBadInvite);
  EXPECT_EQ(store.createAccount(again, "two", 1), Registration::kTaken);
  Account bob = newAccount("bob");
  EXPECT_EQ(store.createAccount(bob, "two", 1), Registration::kCreated);
  EXPECT_NE(anna.id, bob.id);
}

TEST(SqliteStoreTest, ReplacedRecordsMoveToTheEndAndPagesFollowSeq) {
  TempDir dir;
  SqliteStore store(dir / "hub.db");
  const Account anna{anAccount(store), "anna", {}, 0, {}};
  store.putRecords(anna.id, "vault",
                   {{"a", 0, 1, false, ""}, {"b", 0, 1, false, ""}, {"c", 0, 1, false, ""}},
                   std::nullopt);
  store.putRecords(anna.id, "vault", {{"a", 0, 2, false, ""}}, std::nullopt);
  EXPECT_EQ(ids(store.records(anna.id, "vault", 0, 10)),
            (std::vector<std::string>{"b@2", "c@3", "a@4"}));
  EXPECT_EQ(ids(store.records(anna.id, "vault", 2, 1)), (std::vector<std::string>{"c@3"}));
  EXPECT_TRUE(store.records(anna.id, "totp", 0, 10).empty());
  EXPECT_FALSE(store.removeToken("none"));
}

// Requests arrive on httplib's thread pool; pushes racing each other must still get one
// position each, with none skipped or handed out twice.
TEST(SqliteStoreTest, ConcurrentPushesGetDistinctConsecutiveSeqs) {
  TempDir dir;
  SqliteStore store(dir / "hub.db");
  const Account anna{anAccount(store), "anna", {}, 0, {}};
  constexpr int kThreads = 4;
  constexpr int kPushes = 25;
  std::vector<std::vector<std::int64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPushes; ++i) {
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        for (auto seq : store.putRecords(anna.id, "vault", {{id, 0, 1, false, ""}}, 0).seqs) {
          seen[t].push_back(seq.value_or(-1));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::int64_t> all;
  for (const auto& s : seen) all.insert(s.begin(), s.end());
  ASSERT_EQ(all.size(), std::size_t{kThreads * kPushes});
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), kThreads * kPushes);
  EXPECT_EQ(store.records(anna.id, "vault", 0, 1000).size(), std::size_t{kThreads * kPushes});
}

// Pushes that overlap in time must not let an older edit replace a newer one.
TEST(SqliteStoreTest, EachIdKeepsItsLaterVersion) {
  TempDir dir;
  SqliteStore store(dir / "hub.db");
  const Account anna{anAccount(store), "anna", {}, 0, {}};
  struct Case {
    const char* name;
    Record pushed;
    bool stored;       // a new version was written
    bool answered;     // the push got a seq for it
  };
  const Case cases[] = {
      {"older", {"r", 0, 9, false, "older"}, false, false},
      {"identical, as when an answer was lost", {"r", 0, 10, false, "held"}, false, true},
      {"same time, other content", {"r", 0, 10, false, "other"}, true, true},
      {"same time, deleted", {"r", 0, 10, true, "held"}, true, true},
      {"newer", {"r", 0, 11, false, "newer"}, true, true},
  };
  for (const Case& c : cases) {
    const std::string coll = std::string("c") + std::to_string(&c - cases);
    const auto held = store.putRecords(anna.id, coll, {{"r", 0, 10, false, "held"}}, std::nullopt);
    const auto put = store.putRecords(anna.id, coll, {c.pushed}, std::nullopt);
    const Record now = *store.record(anna.id, coll, "r");
    EXPECT_EQ(now.blob == c.pushed.blob && now.deleted == c.pushed.deleted &&
                  now.updated == c.pushed.updated,
              c.stored || std::string(c.name).starts_with("identical"))
        << c.name;
    EXPECT_EQ(now.seq != held.seqs[0], c.stored) << c.name;
    ASSERT_EQ(put.seqs.size(), 1u);
    EXPECT_EQ(put.seqs[0].has_value(), c.answered) << c.name;
    if (c.answered) {
      EXPECT_EQ(*put.seqs[0], now.seq) << c.name;
    }
  }
}

TEST(SqliteStoreTest, APusherThatWasUpToDateMayMovePastItsOwnRecords) {
  TempDir dir;
  SqliteStore store(dir / "hub.db");
  const Account anna{anAccount(store), "anna", {}, 0, {}};
  EXPECT_EQ(store.putRecords(anna.id, "vault", {{"a", 0, 1, false, ""}}, 0).cursor, 1);
  EXPECT_EQ(store.putRecords(anna.id, "totp", {{"t", 0, 1, false, ""}}, 0).cursor, 2)
      << "positions in other collections are no one's business here";
  EXPECT_EQ(store.putRecords(anna.id, "vault", {{"b", 0, 1, false, ""}}, 1).cursor, 3);
  EXPECT_EQ(store.putRecords(anna.id, "vault", {{"c", 0, 1, false, ""}}, 1).cursor, std::nullopt)
      << "b lies between: it must be downloaded";
  EXPECT_EQ(store.putRecords(anna.id, "vault", {{"d", 0, 1, false, ""}}, std::nullopt).cursor,
            std::nullopt);
  EXPECT_EQ(store.putRecords(anna.id, "vault", {{"d", 0, 0, false, ""}}, 5).cursor, 5)
      << "a push that stores nothing leaves the position where it was";
}

// A statement left open across a commit keeps every checkpoint from finishing, and the log
// then grows with every push for as long as the hub runs.
TEST(SqliteStoreTest, TheLogStaysBoundedWhileTheStoreIsOpen) {
  TempDir dir;
  SqliteStore store(dir / "hub.db");
  const Account anna{anAccount(store), "anna", {}, 0, {}};
  const std::string blob(400, 'b');
  std::int64_t cursor = 0;
  for (int push = 0; push < 250; ++push) {
    std::vector<Record> records;
    for (int i = 0; i < 100; ++i) {
      records.push_back({std::to_string(push) + "-" + std::to_string(i), 0, 1, false, blob});
    }
    cursor = store.putRecords(anna.id, "vault", records, cursor).cursor.value_or(cursor);
  }
  const auto log = std::filesystem::file_size(dir / "hub.db-wal");
  const auto db = std::filesystem::file_size(dir / "hub.db");
  EXPECT_GT(db, 10'000'000u) << "the records reached the database itself";
  EXPECT_LT(log, 6u * 1024 * 1024) << "database " << db;
}

// A database written by an earlier hub keeps every record, with its seq, in the new layout.
TEST(SqliteStoreTest, ADatabaseOfAnEarlierHubIsCarriedOver) {
  TempDir dir;
  const auto file = dir / "hub.db";
  std::int64_t id = 0;
  {
    SqliteStore store(file);
    id = anAccount(store);
  }
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const std::string earlier =
        "DROP TABLE records; "
        "CREATE TABLE records (account INTEGER NOT NULL REFERENCES accounts(id), coll TEXT NOT "
        "NULL, id TEXT NOT NULL, seq INTEGER NOT NULL, updated INTEGER NOT NULL, deleted INTEGER "
        "NOT NULL, blob TEXT NOT NULL, PRIMARY KEY (account, coll, id)) WITHOUT ROWID; "
        "CREATE INDEX records_by_seq ON records (account, coll, seq); "
        "INSERT INTO records VALUES (" + std::to_string(id) + ", 'vault', 'z', 7, 1, 0, 'zz'), (" +
        std::to_string(id) + ", 'vault', 'a', 9, 2, 1, ''); "
        "UPDATE accounts SET seq = 9;";
    ASSERT_EQ(sqlite3_exec(db, earlier.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  SqliteStore store(file);
  EXPECT_EQ(ids(store.records(id, "vault", 0, 10)), (std::vector<std::string>{"z@7", "a@9"}));
  EXPECT_EQ(store.record(id, "vault", "z")->blob, "zz");
  EXPECT_EQ(store.putRecords(id, "vault", {{"z", 0, 3, false, "new"}}, std::nullopt).seqs[0], 10);
  EXPECT_EQ(ids(store.records(id, "vault", 0, 10)), (std::vector<std::string>{"a@9", "z@10"}));
}

}  // namespace
}  // namespace tainik

#include "hub/sqlite_store.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "base/temp_dir.hpp"

namespace tainik {
namespace {

Account newAccount(const std::string& login) {
  return Account{0, login, Bytes(16, 1), 1000, Bytes(32, 2)};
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
    EXPECT_EQ(store.putRecords(id, "vault", {{"a", 0, 10, false, "x"}, {"b", 0, 11, true, ""}}),
              (std::vector<std::int64_t>{1, 2}));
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
  EXPECT_EQ(store.putRecords(id, "totp", {{"c", 0, 12, false, "y"}}),
            (std::vector<std::int64_t>{3}));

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
  store.addInvite("inv", 1);
  Account anna = newAccount("anna");
  store.createAccount(anna, "inv", 1);
  store.putRecords(anna.id, "vault",
                   {{"a", 0, 1, false, ""}, {"b", 0, 1, false, ""}, {"c", 0, 1, false, ""}});
  store.putRecords(anna.id, "vault", {{"a", 0, 2, false, ""}});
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
  store.addInvite("inv", 1);
  Account anna = newAccount("anna");
  store.createAccount(anna, "inv", 1);
  constexpr int kThreads = 4;
  constexpr int kPushes = 25;
  std::vector<std::vector<std::int64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPushes; ++i) {
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        for (auto seq : store.putRecords(anna.id, "vault", {{id, 0, 1, false, ""}})) {
          seen[t].push_back(seq);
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

}  // namespace
}  // namespace tainik

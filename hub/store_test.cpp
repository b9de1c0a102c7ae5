// The cases every Store must pass, run against SQLite and PostgreSQL alike.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "hub/testing/store_places.hpp"

namespace tainik {
namespace {

using testkit::StoreKind;
using testkit::StorePlace;

Account newAccount(const std::string& login) {
  return Account{0, login, Bytes(16, 1), 1000, Bytes(32, 2)};
}

std::vector<std::string> ids(const std::vector<Record>& records) {
  std::vector<std::string> out;
  for (const Record& r : records) out.push_back(r.id + "@" + std::to_string(r.seq));
  return out;
}

class StoreTest : public testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override {
    TAINIK_NEED_STORE(place_);
    store_ = place_.open();
  }

  // An account "anna" (or another login) in the store; its id.
  std::int64_t anna(const std::string& login = "anna") {
    store_->addInvite(login + "'s", 1);
    Account anna = newAccount(login);
    EXPECT_EQ(store_->createAccount(anna, login + "'s", 1), Registration::kCreated);
    return anna.id;
  }

  StorePlace place_{GetParam()};
  std::unique_ptr<Store> store_;
};

TEST_P(StoreTest, WhatWasAcknowledgedIsThereAfterReopening) {
  const std::int64_t id = anna();
  store_->addToken("tok", id, "laptop", 2);
  store_->addCode(id, "code", 99);
  // Bytes a text column would mangle or refuse, in an id and a blob.
  const std::string odd("z\0\xff", 3);
  EXPECT_EQ(store_->putRecords(id, "vault", {{"a", 0, 10, false, "x"}, {odd, 0, 11, true, odd}},
                               std::nullopt),
            (PutResult{{1, 2}, std::nullopt}));
  store_.reset();

  const auto store = place_.open();
  const auto anna = store->findAccount("anna");
  ASSERT_TRUE(anna);
  EXPECT_EQ(anna->id, id);
  EXPECT_EQ(anna->salt, Bytes(16, 1));
  EXPECT_EQ(anna->iterations, 1000u);
  EXPECT_EQ(anna->hash, Bytes(32, 2));
  ASSERT_TRUE(store->tokenAccount("tok"));
  EXPECT_EQ(store->tokenAccount("tok")->login, "anna");
  EXPECT_FALSE(store->tokenAccount("other"));

  const auto records = store->records(id, "vault", 0, 10);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].id, odd);
  EXPECT_EQ(records[1].blob, odd);
  EXPECT_EQ(records[1].updated, 11);
  EXPECT_TRUE(records[1].deleted);
  EXPECT_EQ(store->record(id, "vault", odd)->seq, 2);
  // The account's counter goes on from where it was, so no position is handed out twice.
  EXPECT_EQ(store->putRecords(id, "totp", {{"c", 0, 12, false, "y"}}, std::nullopt).seqs,
            (std::vector<std::optional<std::int64_t>>{3}));

  const auto code = store->takeCode("code");
  ASSERT_TRUE(code);
  EXPECT_EQ(code->account, id);
  EXPECT_EQ(code->login, "anna");
  EXPECT_EQ(code->expires, 99);
  EXPECT_FALSE(store->takeCode("code"));
  EXPECT_TRUE(store->removeToken("tok"));
  EXPECT_FALSE(store->removeToken("tok"));
  EXPECT_FALSE(store->tokenAccount("tok"));
  store->check();
}

TEST_P(StoreTest, AnInvitationMakesOneAccountAndSurvivesATakenLogin) {
  store_->addInvite("one", 1);
  store_->addInvite("two", 1);
  Account anna = newAccount("anna");
  EXPECT_EQ(store_->createAccount(anna, "one", 1), Registration::kCreated);
  Account again = newAccount("anna");
  EXPECT_EQ(store_->createAccount(again, "one", 1), Registration::kBadInvite);
  EXPECT_EQ(store_->createAccount(again, "two", 1), Registration::kTaken);
  Account bob = newAccount("bob");
  EXPECT_EQ(store_->createAccount(bob, "two", 1), Registration::kCreated);
  EXPECT_NE(anna.id, bob.id);
  EXPECT_EQ(store_->findAccount("bob")->id, bob.id);
  EXPECT_FALSE(store_->findAccount("carl"));
}

TEST_P(StoreTest, ReplacedRecordsMoveToTheEndAndPagesFollowSeq) {
  const std::int64_t id = anna();
  store_->putRecords(id, "vault",
                     {{"a", 0, 1, false, ""}, {"b", 0, 1, false, ""}, {"c", 0, 1, false, ""}},
                     std::nullopt);
  store_->putRecords(id, "vault", {{"a", 0, 2, false, ""}}, std::nullopt);
  EXPECT_EQ(ids(store_->records(id, "vault", 0, 10)),
            (std::vector<std::string>{"b@2", "c@3", "a@4"}));
  EXPECT_EQ(ids(store_->records(id, "vault", 2, 1)), (std::vector<std::string>{"c@3"}));
  EXPECT_TRUE(store_->records(id, "totp", 0, 10).empty());
}

// A pull after its first page looks the token up with the records: the same page as for the
// account, only the token's own account's, and nothing at all for a token nobody holds.
TEST_P(StoreTest, ATokensPageIsItsAccountsPage) {
  const std::int64_t id = anna();
  store_->addInvite("bob's", 1);
  Account bob = newAccount("bob");
  ASSERT_EQ(store_->createAccount(bob, "bob's", 1), Registration::kCreated);
  store_->addToken("anna", id, "", 1);
  store_->addToken("bob", bob.id, "", 1);
  store_->putRecords(id, "vault",
                     {{"a", 0, 1, false, "x"}, {"b", 0, 1, true, ""}, {"c", 0, 1, false, "z"}},
                     std::nullopt);
  store_->putRecords(bob.id, "vault", {{"d", 0, 1, false, ""}}, std::nullopt);
  // The records handed over, or none when the token was not known.
  const auto page = [&](std::string_view token, std::string_view coll, std::int64_t since,
                        std::size_t limit) -> std::optional<std::vector<Record>> {
    std::vector<Record> taken;
    if (!store_->tokenRecords(token, coll, since, limit,
                              [&taken](Record&& r) { taken.push_back(std::move(r)); })) {
      EXPECT_TRUE(taken.empty());
      return std::nullopt;
    }
    return taken;
  };

  EXPECT_FALSE(page("nobody", "vault", 0, 10));
  const auto second = page("anna", "vault", 1, 1);
  ASSERT_TRUE(second);
  EXPECT_EQ(ids(*second), (std::vector<std::string>{"b@2"}));
  EXPECT_TRUE((*second)[0].deleted);
  const auto all = page("anna", "vault", 0, 10);
  ASSERT_TRUE(all);
  EXPECT_EQ(ids(*all), ids(store_->records(id, "vault", 0, 10)));
  EXPECT_EQ((*all)[2].blob, "z");
  // An empty page is still a page, so that the pull is not taken for signed out.
  const auto none = page("anna", "totp", 0, 10);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(ids(*page("bob", "vault", 0, 10)), (std::vector<std::string>{"d@1"}));
}

// Requests arrive on many threads, and with PostgreSQL from several hub processes: pushes
// racing each other must still get one position each, with none handed out twice. Two stores
// on one database stand for two processes.
TEST_P(StoreTest, ConcurrentPushesGetDistinctConsecutiveSeqs) {
  const std::int64_t id = anna();
  const auto other = place_.open();
  constexpr int kThreads = 4;
  constexpr int kPushes = 25;
  std::vector<std::vector<std::int64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Store& store = t % 2 == 0 ? *store_ : *other;
      for (int i = 0; i < kPushes; ++i) {
        const std::string rid = std::to_string(t) + "-" + std::to_string(i);
        // Each push also replaces one shared record, so that pushes contend for the same row.
        for (auto seq :
             store
                 .putRecords(id, "vault", {{rid, 0, 1, false, ""}, {"shared", 0, 1, false, rid}}, 0)
                 .seqs) {
          seen[t].push_back(seq.value_or(-1));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::int64_t> all;
  for (const auto& s : seen) all.insert(s.begin(), s.end());
  ASSERT_EQ(all.size(), std::size_t{2 * kThreads * kPushes});
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), 2 * kThreads * kPushes);
  EXPECT_EQ(store_->records(id, "vault", 0, 1000).size(), std::size_t{kThreads * kPushes + 1});
  EXPECT_EQ(store_->recordCount(id), kThreads * kPushes + 1);
}

// Pushes that overlap in time must not let an older edit replace a newer one.
TEST_P(StoreTest, EachIdKeepsItsLaterVersion) {
  const std::int64_t id = anna();
  struct Case {
    const char* name;
    Record pushed;
    bool stored;    // a new version was written
    bool answered;  // the push got a seq for it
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
    const auto held = store_->putRecords(id, coll, {{"r", 0, 10, false, "held"}}, std::nullopt);
    const auto put = store_->putRecords(id, coll, {c.pushed}, std::nullopt);
    const Record now = *store_->record(id, coll, "r");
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
  // One push naming an id twice keeps the later of the two, whichever comes first.
  const auto twice = store_->putRecords(
      id, "twice", {{"r", 0, 5, false, "late"}, {"r", 0, 4, false, "early"}}, std::nullopt);
  EXPECT_EQ(twice.seqs, (std::vector<std::optional<std::int64_t>>{twice.seqs[0], std::nullopt}));
  EXPECT_EQ(store_->record(id, "twice", "r")->blob, "late");
}

// A push naming one id more than once is taken as if its records came one push after another:
// each is weighed against what the ones before it left, and a replaced version's seq stays
// unused.
TEST_P(StoreTest, AnIdNamedTwiceInOnePushIsWeighedInOrder) {
  const std::int64_t id = anna();
  struct Case {
    const char* name;
    std::optional<Record> held;  // what the collection holds under "r" before the push
    Record first;
    Record second;
    // Counted from the seq of the last record stored before the push (the held one, or another).
    std::vector<std::optional<std::int64_t>> seqs;
    std::string kept;  // the blob held afterwards
    std::int64_t keptSeq;
    std::int64_t added;
  };
  const auto r = [](std::int64_t updated, const char* blob, bool deleted = false) {
    return Record{"r", 0, updated, deleted, blob};
  };
  const std::nullopt_t none = std::nullopt;
  const Case cases[] = {
      {"new, then later", none, r(4, "early"), r(5, "late"), {1, 2}, "late", 2, 1},
      {"new, then older", none, r(5, "late"), r(4, "early"), {1, none}, "late", 1, 1},
      {"new, then the same again", none, r(5, "x"), r(5, "x"), {1, 1}, "x", 1, 1},
      {"new, then same time deleted", none, r(5, "x"), r(5, "x", true), {1, 2}, "x", 2, 1},
      {"held, resent, newer", r(10, "held"), r(10, "held"), r(11, "new"), {0, 1}, "new", 1, 0},
      {"held, older, resent", r(10, "held"), r(9, "old"), r(10, "held"), {none, 0}, "held", 0, 0},
      {"held, newer, held", r(10, "held"), r(11, "new"), r(10, "held"), {1, none}, "new", 1, 0},
  };
  for (const Case& c : cases) {
    const std::string coll = std::string("d") + std::to_string(&c - cases);
    const Record before = c.held.value_or(Record{"other", 0, 1, false, ""});
    const std::int64_t base = *store_->putRecords(id, coll, {before}, std::nullopt).seqs[0];
    const std::int64_t count = store_->recordCount(id);
    const PutResult put = store_->putRecords(id, coll, {c.first, c.second}, base);
    std::vector<std::optional<std::int64_t>> expected;
    for (const auto& s : c.seqs) expected.push_back(s ? std::optional(base + *s) : std::nullopt);
    EXPECT_EQ(put.seqs, expected) << c.name;
    const Record now = *store_->record(id, coll, "r");
    EXPECT_EQ(now.blob, c.kept) << c.name;
    EXPECT_EQ(now.seq, base + c.keptSeq) << c.name;
    EXPECT_EQ(store_->recordCount(id), count + c.added) << c.name;
    // The pusher was up to date, so it may move past both, the seq left unused included.
    std::int64_t highest = base;
    for (const auto& s : put.seqs) highest = std::max(highest, s.value_or(0));
    EXPECT_EQ(put.cursor, highest) << c.name;
    // The counter went past every seq handed out, the unused one too.
    EXPECT_EQ(store_->putRecords(id, coll, {{"next", 0, 1, false, ""}}, std::nullopt).seqs[0],
              highest + 1)
        << c.name;
  }
}

TEST_P(StoreTest, APusherThatWasUpToDateMayMovePastItsOwnRecords) {
  const std::int64_t id = anna();
  EXPECT_EQ(store_->putRecords(id, "vault", {{"a", 0, 1, false, ""}}, 0).cursor, 1);
  EXPECT_EQ(store_->putRecords(id, "totp", {{"t", 0, 1, false, ""}}, 0).cursor, 2)
      << "positions in other collections are no one's business here";
  EXPECT_EQ(store_->putRecords(id, "vault", {{"b", 0, 1, false, ""}}, 1).cursor, 3);
  EXPECT_EQ(store_->putRecords(id, "vault", {{"c", 0, 1, false, ""}}, 1).cursor, std::nullopt)
      << "b lies between: it must be downloaded";
  EXPECT_EQ(store_->putRecords(id, "vault", {{"d", 0, 1, false, ""}}, std::nullopt).cursor,
            std::nullopt);
  EXPECT_EQ(store_->putRecords(id, "vault", {{"d", 0, 0, false, ""}}, 5).cursor, 5)
      << "a push that stores nothing leaves the position where it was";
  EXPECT_EQ(store_->putRecords(id, "vault", {}, 5), (PutResult{{}, 5})) << "an empty push";
  EXPECT_EQ(store_->putRecords(id, "vault", {}, 4), (PutResult{{}, std::nullopt}));
}

// The per-account limit reads a counter: it must count each id once, whatever replaces it.
TEST_P(StoreTest, TheRecordCountFollowsNewIdsOnly) {
  const std::int64_t id = anna();
  EXPECT_EQ(store_->recordCount(id), 0);
  store_->putRecords(id, "vault", {{"a", 0, 1, false, ""}, {"b", 0, 1, false, ""}}, std::nullopt);
  store_->putRecords(id, "vault", {{"a", 0, 2, false, ""}, {"b", 0, 0, false, "old"}},
                     std::nullopt);
  store_->putRecords(id, "totp", {{"a", 0, 1, true, ""}}, std::nullopt);
  EXPECT_EQ(store_->recordCount(id), 3);
  store_.reset();
  EXPECT_EQ(place_.open()->recordCount(id), 3);
}

// The per-account quota reads a counter too: the bytes of the versions held, whatever an id
// went through, a lost push, a resend and an id named twice in one push included.
TEST_P(StoreTest, TheByteCountFollowsTheVersionsHeld) {
  const std::int64_t id = anna();
  EXPECT_EQ(store_->recordBytes(id), 0);
  store_->putRecords(id, "vault", {{"a", 0, 1, false, "aaaa"}, {"b", 0, 1, false, "bb"}},
                     std::nullopt);
  EXPECT_EQ(store_->recordBytes(id), 6);
  store_->putRecords(
      id, "vault",
      {{"a", 0, 2, false, "a"}, {"b", 0, 0, false, "older and longer"}, {"b", 0, 1, false, "bb"}},
      std::nullopt);
  EXPECT_EQ(store_->recordBytes(id), 3) << "a shrank, b lost once and came again unchanged";
  store_->putRecords(id, "totp",
                     {{"a", 0, 1, false, "\xd0\x9a\xd0\xbe\xd0\xb4"},
                      {"a", 0, 2, true, ""},
                      {"c", 0, 3, false, "ccc"}},
                     std::nullopt);
  EXPECT_EQ(store_->recordBytes(id), 6) << "counted in bytes, each id's last version only";
  EXPECT_EQ(store_->recordBytes(anna("bob")), 0);
  store_.reset();
  EXPECT_EQ(place_.open()->recordBytes(id), 6);
}

TEST_P(StoreTest, IconsAreKeptUntilTheyExpire) {
  store_->putIcon("a.example", {std::string("\x89PNG\0", 5), 100}, 0);
  store_->putIcon("none.example", {std::nullopt, 50}, 0);
  EXPECT_EQ(store_->icon("a.example")->bytes, std::string("\x89PNG\0", 5));
  EXPECT_EQ(store_->icon("a.example")->expires, 100);
  ASSERT_TRUE(store_->icon("none.example"));
  EXPECT_FALSE(store_->icon("none.example")->bytes);
  // Storing another entry later drops the ones expired by then.
  store_->putIcon("b.example", {std::string("GIF8"), 300}, 60);
  EXPECT_FALSE(store_->icon("none.example"));
  EXPECT_TRUE(store_->icon("a.example"));
  store_->putIcon("a.example", {std::nullopt, 400}, 60);
  EXPECT_FALSE(store_->icon("a.example")->bytes);
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreTest,
                         testing::Values(StoreKind::kSqlite, StoreKind::kPostgres),
                         testkit::kindName);

}  // namespace
}  // namespace tainik

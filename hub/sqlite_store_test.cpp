#include "hub/sqlite_store.hpp"

#include <gtest/gtest.h>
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

// Hashes of keys and tokens are no one else's business.
TEST(SqliteStoreTest, TheFileIsTheOwnersOnly) {
  TempDir dir;
  SqliteStore store(dir / "hub.db");
  EXPECT_EQ(std::filesystem::status(dir / "hub.db").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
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
        "DROP TABLE records; DROP TABLE schema_version; "
        "ALTER TABLE accounts DROP COLUMN records; ALTER TABLE accounts DROP COLUMN bytes; "
        "CREATE TABLE records (account INTEGER NOT NULL REFERENCES accounts(id), coll TEXT NOT "
        "NULL, id TEXT NOT NULL, seq INTEGER NOT NULL, updated INTEGER NOT NULL, deleted INTEGER "
        "NOT NULL, blob TEXT NOT NULL, PRIMARY KEY (account, coll, id)) WITHOUT ROWID; "
        "CREATE INDEX records_by_seq ON records (account, coll, seq); "
        "INSERT INTO records VALUES (" +
        std::to_string(id) + ", 'vault', 'z', 7, 1, 0, 'zz'), (" + std::to_string(id) +
        ", 'vault', 'a', 9, 2, 1, ''); "
        "UPDATE accounts SET seq = 9;";
    ASSERT_EQ(sqlite3_exec(db, earlier.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  SqliteStore store(file);
  EXPECT_EQ(ids(store.records(id, "vault", 0, 10)), (std::vector<std::string>{"z@7", "a@9"}));
  EXPECT_EQ(store.recordCount(id), 2) << "the counter starts from the records there";
  EXPECT_EQ(store.recordBytes(id), 2) << "and so does the count of their bytes";
  EXPECT_EQ(store.record(id, "vault", "z")->blob, "zz");
  EXPECT_EQ(store.putRecords(id, "vault", {{"z", 0, 3, false, "new"}}, std::nullopt).seqs[0], 10);
  EXPECT_EQ(ids(store.records(id, "vault", 0, 10)), (std::vector<std::string>{"a@9", "z@10"}));
  EXPECT_EQ(store.recordBytes(id), 3);
}

// A hub must not write into a layout it does not know.
TEST(SqliteStoreTest, ADatabaseOfANewerHubIsRefused) {
  TempDir dir;
  const auto file = dir / "hub.db";
  { SqliteStore store(file); }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE schema_version SET version = 99", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  EXPECT_THROW(SqliteStore{file}, std::runtime_error);
}

}  // namespace
}  // namespace tainik

#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/temp_dir.hpp"
#include "hub/pg_store.hpp"
#include "hub/sqlite_store.hpp"
#include "hub/store.hpp"
#include "hub/testing/postgres_server.hpp"

namespace tainik::testkit {

// Where a test keeps a hub's data: a SQLite file in a temp folder, or a fresh database of the
// test program's PostgreSQL server. Tests parameterised over the kind run the same cases on both.
enum class StoreKind { kSqlite, kPostgres };

inline std::string kindName(const testing::TestParamInfo<StoreKind>& info) {
  return info.param == StoreKind::kSqlite ? "Sqlite" : "Postgres";
}

inline void PrintTo(StoreKind kind, std::ostream* os) {
  *os << (kind == StoreKind::kSqlite ? "SQLite" : "PostgreSQL");
}

class StorePlace {
 public:
  // Skips the calling test, with the reason, when PostgreSQL cannot run here.
  explicit StorePlace(StoreKind kind) : kind_(kind) {
    if (kind_ == StoreKind::kSqlite) {
      db_ = (dir_ / "hub.db").string();
      return;
    }
    std::string whyNot;
    PostgresServer* server = PostgresServer::shared(&whyNot);
    if (server == nullptr) {
      (PostgresServer::installed() ? failed_ : skipped_) = whyNot;
      return;
    }
    db_ = server->newDatabase();
  }

  // Why PostgreSQL tests are skipped (not installed) or fail (did not start); empty when
  // they run.
  const std::string& skipped() const { return skipped_; }
  const std::string& failed() const { return failed_; }
  // The --db value for the hub: a file, or a connection URI.
  const std::string& db() const { return db_; }
  const TempDir& dir() const { return dir_; }

  // Opens the store, each time anew (as a restarted hub would).
  std::unique_ptr<Store> open(std::size_t poolSize = 4) const {
    if (kind_ == StoreKind::kSqlite) return std::make_unique<SqliteStore>(db_);
    return std::make_unique<PgStore>(db_, poolSize);
  }

 private:
  StoreKind kind_;
  TempDir dir_;
  std::string db_;
  std::string skipped_;
  std::string failed_;
};

// For a fixture's SetUp: skips or fails the test when its store cannot be had.
#define TAINIK_NEED_STORE(place)                                       \
  do {                                                                 \
    if (!(place).skipped().empty()) GTEST_SKIP() << (place).skipped(); \
    if (!(place).failed().empty()) FAIL() << (place).failed();         \
  } while (false)

}  // namespace tainik::testkit

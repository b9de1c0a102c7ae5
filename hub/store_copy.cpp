#include "hub/store_copy.hpp"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "hub/pg_connection.hpp"
#include "hub/pg_store.hpp"
#include "hub/sqlite_store.hpp"

namespace tainik {
namespace {

using SqliteHandle = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;
using SqliteQuery = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

// Column kinds of a copied table, in the order of its SELECT and INSERT.
enum class Kind { kInteger, kBool, kText, kBytes, kOptionalBytes };

// `kinds` needs one entry per selected column, as its size bounds the loop over a row: the kind at
// index 0 reads result column 0 and fills $1, so the eight kinds of accounts fill $1 to $8.
struct Table {
  const char* name;
  const char* select;  // from SQLite
  const char* insert;  // into PostgreSQL, parameters in the same order
  std::vector<Kind> kinds;
};

const Table kTables[] = {
    {"accounts",
     "SELECT id, login, salt, iterations, hash, seq, records, bytes, created FROM accounts",
     "INSERT INTO accounts (id, login, salt, iterations, hash, seq, records, bytes, created) "
     "VALUES ($1::bigint, $2::text, $3::bytea, $4::bigint, $5::bytea, $6::bigint, $7::bigint, "
     "$8::bigint, $9::bigint)",
     {Kind::kInteger, Kind::kText, Kind::kBytes, Kind::kInteger, Kind::kBytes, Kind::kInteger,
      Kind::kInteger, Kind::kInteger, Kind::kInteger}},
    {"invites",
     "SELECT hash, created FROM invites",
     "INSERT INTO invites (hash, created) VALUES ($1::text, $2::bigint)",
     {Kind::kText, Kind::kInteger}},
    {"codes",
     "SELECT hash, account, expires FROM codes",
     "INSERT INTO codes (hash, account, expires) VALUES ($1::text, $2::bigint, $3::bigint)",
     {Kind::kText, Kind::kInteger, Kind::kInteger}},
    {"tokens",
     "SELECT hash, account, device, created FROM tokens",
     "INSERT INTO tokens (hash, account, device, created) "
     "VALUES ($1::text, $2::bigint, $3::text, $4::bigint)",
     {Kind::kText, Kind::kInteger, Kind::kText, Kind::kInteger}},
    {"records",
     "SELECT account, coll, id, seq, updated, deleted, blob FROM records",
     "INSERT INTO records (account, coll, id, seq, updated, deleted, blob) VALUES "
     "($1::bigint, $2::text, $3::bytea, $4::bigint, $5::bigint, $6::boolean, $7::bytea)",
     {Kind::kInteger, Kind::kText, Kind::kBytes, Kind::kInteger, Kind::kInteger, Kind::kBool,
      Kind::kBytes}},
    {"icons",
     "SELECT domain, bytes, expires FROM icons",
     "INSERT INTO icons (domain, bytes, expires) VALUES ($1::text, $2::bytea, $3::bigint)",
     {Kind::kText, Kind::kOptionalBytes, Kind::kInteger}},
};

// The view points into SQLite's own memory and ends with the next step of the statement. NULL and
// a zero-length blob both come out as an empty view.
std::string_view columnBytes(sqlite3_stmt* s, int col) {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(s, col));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(s, col)))
           : std::string_view();
}

std::int64_t copyTable(sqlite3* from, PgConnection& to, const Table& table) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(from, table.select, -1, &raw, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(from));
  }
  SqliteQuery query(raw, sqlite3_finalize);
  to.prepare({table.name, table.insert});
  std::int64_t rows = 0;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    PgParams params;
    for (int col = 0; col < static_cast<int>(table.kinds.size()); ++col) {
      switch (table.kinds[static_cast<std::size_t>(col)]) {
        case Kind::kInteger:
          params.add(static_cast<std::int64_t>(sqlite3_column_int64(raw, col)));
          break;
        case Kind::kBool:
          params.add(sqlite3_column_int64(raw, col) != 0);
          break;
        case Kind::kText:
          params.add(columnBytes(raw, col));
          break;
        case Kind::kBytes:
          params.addBytes(columnBytes(raw, col));
          break;
        // NULL has to be told apart by column type, because it means that no icon was found, and
        // columnBytes would turn it into empty bytes.
        case Kind::kOptionalBytes:
          if (sqlite3_column_type(raw, col) == SQLITE_NULL) {
            params.addNull();
          } else {
            params.addBytes(columnBytes(raw, col));
          }
          break;
      }
    }
    to.run(table.name, params);
    ++rows;
  }
  // The loop also ends on a read error; without this test a table cut off halfway would pass for a
  // complete one and be committed.
  if (rc != SQLITE_DONE) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(from));
  return rows;
}

}  // namespace

CopyCounts copySqliteToPostgres(const std::filesystem::path& file, const std::string& uri) {
  if (!std::filesystem::exists(file)) throw std::runtime_error("no such file " + file.string());
  { SqliteStore current(file); }
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  SqliteHandle from(raw, sqlite3_close);
  if (opened != SQLITE_OK) throw std::runtime_error("cannot open " + file.string());

  PgConnection to(uri);
  PgStore::migrate(to);
  PgTransaction tx(to);
  // Only into an empty database: merging two hubs would hand out account ids and positions
  // twice.
  if (to.query("SELECT COUNT(*) FROM accounts").integer(0, 0) != 0) {
    throw std::runtime_error("the PostgreSQL database holds accounts already");
  }
  // One snapshot of the file, so that tokens refer to accounts copied with them.
  sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
  CopyCounts counts;
  for (const Table& table : kTables) {
    const std::int64_t rows = copyTable(raw, to, table);
    if (std::string_view(table.name) == "accounts") counts.accounts = rows;
    if (std::string_view(table.name) == "records") counts.records = rows;
  }
  sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
  // New accounts go on after the copied ones.
  to.exec(
      "SELECT setval(pg_get_serial_sequence('accounts', 'id'), "
      "(SELECT COALESCE(MAX(id), 0) + 1 FROM accounts), false)");
  // Statistics for the planner at once. Without them it guesses a collection holds a row or
  // two, and a push's lookup of the ids it names may read the whole collection, record by
  // record, until autovacuum comes round to the copied tables.
  to.exec("ANALYZE");
  tx.commit();
  return counts;
}

}  // namespace tainik

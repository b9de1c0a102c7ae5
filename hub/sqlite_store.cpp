#include "hub/sqlite_store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tainik {
namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY,
  login TEXT NOT NULL UNIQUE,
  salt BLOB NOT NULL,
  iterations INTEGER NOT NULL,
  hash BLOB NOT NULL,
  seq INTEGER NOT NULL DEFAULT 0,
  records INTEGER NOT NULL DEFAULT 0,
  bytes INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS invites (
  hash TEXT PRIMARY KEY,
  created INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS codes (
  hash TEXT PRIMARY KEY,
  account INTEGER NOT NULL REFERENCES accounts(id),
  expires INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS tokens (
  hash TEXT PRIMARY KEY,
  account INTEGER NOT NULL REFERENCES accounts(id),
  device TEXT NOT NULL,
  created INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS records (
  account INTEGER NOT NULL,
  coll TEXT NOT NULL,
  id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  updated INTEGER NOT NULL,
  deleted INTEGER NOT NULL,
  blob TEXT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS records_by_id ON records (account, coll, id);
CREATE INDEX IF NOT EXISTS records_by_seq ON records (account, coll, seq);
CREATE TABLE IF NOT EXISTS icons (
  domain TEXT PRIMARY KEY,
  bytes BLOB,
  expires INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS icons_by_expiry ON icons (expires);
CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);
)sql";

// The layout this hub writes. Versions 1 and 2 came before the version table: a database of
// theirs is recognised by its tables.
constexpr std::int64_t kSchemaVersion = 4;

// Hubs up to this version kept records in a table ordered by id, with each sealed blob inside
// the tree: every push of records with random ids then rewrote a hundred scattered pages. Rows
// in the order they are stored, found by id through a small index, cost a fraction of that.
// The account column carries no foreign key: records are only ever written for the account of
// a valid token, accounts are never deleted, and checking each row cost a quarter of a push.
constexpr const char* kRecordsByRowMigration = R"sql(
ALTER TABLE records RENAME TO records_by_id_old;
DROP INDEX IF EXISTS records_by_seq;
CREATE TABLE records (
  account INTEGER NOT NULL,
  coll TEXT NOT NULL,
  id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  updated INTEGER NOT NULL,
  deleted INTEGER NOT NULL,
  blob TEXT NOT NULL
);
INSERT INTO records (account, coll, id, seq, updated, deleted, blob)
  SELECT account, coll, id, seq, updated, deleted, blob FROM records_by_id_old ORDER BY seq;
DROP TABLE records_by_id_old;
)sql";

// Version 3 keeps each account's number of records beside its counter of positions, raised by
// every push, so that the per-account limit costs no count of all its rows.
constexpr const char* kRecordCountMigration = R"sql(
ALTER TABLE accounts ADD COLUMN records INTEGER NOT NULL DEFAULT 0;
UPDATE accounts SET records = (SELECT COUNT(*) FROM records WHERE records.account = accounts.id);
)sql";

// Version 4 keeps the bytes of each account's blobs beside its number of records, for the
// per-account quota. LENGTH of a text counts characters; as a BLOB it counts bytes.
constexpr const char* kRecordBytesMigration = R"sql(
ALTER TABLE accounts ADD COLUMN bytes INTEGER NOT NULL DEFAULT 0;
UPDATE accounts SET bytes = (SELECT COALESCE(SUM(LENGTH(CAST(blob AS BLOB))), 0) FROM records
                             WHERE records.account = accounts.id);
)sql";

[[noreturn]] void fail(sqlite3* db, const char* what) {
  throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, "sqlite");
}

// One prepared statement; parameters are bound by position, counted from 1.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail(db, "prepare");
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int i, std::int64_t v) {
    check(sqlite3_bind_int64(stmt_, i, v));
    return *this;
  }
  Statement& bind(int i, std::string_view v) {
    check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& bind(int i, const Bytes& v) {
    check(sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  // Raw bytes kept as a BLOB, nothing as NULL.
  Statement& bindBlob(int i, const std::optional<std::string>& v) {
    check(v ? sqlite3_bind_blob(stmt_, i, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT)
            : sqlite3_bind_null(stmt_, i));
    return *this;
  }
  // True while a row is there to read.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, "step");
  }
  void run() {
    while (step()) {
    }
    reset();
  }
  // Ends the current execution, so the statement holds no read open; bindings stay.
  void reset() { sqlite3_reset(stmt_); }
  std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }
  std::optional<std::string> optionalBlob(int col) const {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }
  Bytes blob(int col) const {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
    return p ? Bytes(p, p + sqlite3_column_bytes(stmt_, col)) : Bytes();
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) fail(db_, "bind");
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE takes the write lock up front, so a transaction never fails half-way for a
// lock held by another process; it rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) { exec(db_, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    exec(db_, "COMMIT");
    done_ = true;
  }

 private:
  sqlite3* db_;
  bool done_ = false;
};

}  // namespace

SqliteStore::SqliteStore(const std::filesystem::path& file) {
  // Hashes of keys and tokens are no one else's business; SQLite gives its -wal and -shm files
  // the database's own mode, so creating it 0600 covers them too.
  if (const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0) {
    ::close(fd);
  }
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open " + file.string() + ": " + message);
  }
  try {
    sqlite3_busy_timeout(db_, 5000);
    exec(db_, "PRAGMA journal_mode=WAL");
    // After a checkpoint the log is reused from its start; one big push would otherwise leave
    // the file at its own size for good.
    exec(db_, "PRAGMA journal_size_limit=4194304");
    // FULL also syncs the WAL at every commit, which is what makes an acknowledged push survive
    // a power cut; NORMAL would only keep the database consistent.
    exec(db_, "PRAGMA synchronous=FULL");
    exec(db_, "PRAGMA foreign_keys=ON");
    // Records are found by id, in no order: with SQLite's default 2 MB of cache nearly every
    // lookup of a large account goes back to the file.
    exec(db_, "PRAGMA cache_size=-65536");
    migrate();
  } catch (...) {
    sqlite3_close(db_);
    throw;
  }
}

SqliteStore::~SqliteStore() { sqlite3_close(db_); }

void SqliteStore::migrate() {
  Transaction tx(db_);
  std::int64_t version = 0;
  bool hasVersionTable = false;
  {
    Statement table(db_, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?");
    hasVersionTable = table.bind(1, std::string_view("schema_version")).step();
    table.reset();
    if (!hasVersionTable && table.bind(1, std::string_view("accounts")).step()) version = 2;
  }
  if (hasVersionTable) {
    Statement read(db_, "SELECT MAX(version) FROM schema_version");
    if (read.step()) version = read.integer(0);
  } else if (version == 2) {
    Statement records(db_,
                      "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'records'");
    if (records.step() && records.text(0).find("WITHOUT ROWID") != std::string::npos) version = 1;
  }
  if (version > kSchemaVersion) {
    throw std::runtime_error("the database was written by a newer tainik-hub (layout " +
                             std::to_string(version) + ")");
  }
  if (version == 1) exec(db_, kRecordsByRowMigration);
  if (version == 1 || version == 2) exec(db_, kRecordCountMigration);
  if (version >= 1 && version <= 3) exec(db_, kRecordBytesMigration);
  exec(db_, kSchema);
  if (version != kSchemaVersion) {
    exec(db_, "DELETE FROM schema_version");
    Statement(db_, "INSERT INTO schema_version (version) VALUES (?)").bind(1, kSchemaVersion).run();
  }
  tx.commit();
}

void SqliteStore::addInvite(std::string_view inviteHash, std::int64_t nowMs) {
  std::lock_guard lock(mutex_);
  Statement(db_, "INSERT INTO invites (hash, created) VALUES (?, ?)")
      .bind(1, inviteHash)
      .bind(2, nowMs)
      .run();
}

Registration SqliteStore::createAccount(Account& account, std::string_view inviteHash,
                                        std::int64_t nowMs) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  Statement invite(db_, "DELETE FROM invites WHERE hash = ?");
  invite.bind(1, inviteHash).run();
  if (sqlite3_changes(db_) == 0) return Registration::kBadInvite;
  {
    Statement taken(db_, "SELECT 1 FROM accounts WHERE login = ?");
    if (taken.bind(1, account.login).step()) return Registration::kTaken;
  }
  Statement insert(db_,
                   "INSERT INTO accounts (login, salt, iterations, hash, created) "
                   "VALUES (?, ?, ?, ?, ?)");
  insert.bind(1, account.login)
      .bind(2, account.salt)
      .bind(3, static_cast<std::int64_t>(account.iterations))
      .bind(4, account.hash)
      .bind(5, nowMs)
      .run();
  account.id = sqlite3_last_insert_rowid(db_);
  tx.commit();
  return Registration::kCreated;
}

std::optional<Account> SqliteStore::findAccount(std::string_view login) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT id, login, salt, iterations, hash FROM accounts WHERE login = ?");
  if (!s.bind(1, login).step()) return std::nullopt;
  return Account{s.integer(0), s.text(1), s.blob(2), static_cast<std::uint32_t>(s.integer(3)),
                 s.blob(4)};
}

void SqliteStore::addCode(std::int64_t account, std::string_view codeHash, std::int64_t expiresMs) {
  std::lock_guard lock(mutex_);
  Statement(db_, "INSERT INTO codes (hash, account, expires) VALUES (?, ?, ?)")
      .bind(1, codeHash)
      .bind(2, account)
      .bind(3, expiresMs)
      .run();
}

std::optional<CodeGrant> SqliteStore::takeCode(std::string_view codeHash) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  Statement s(db_,
              "SELECT codes.account, accounts.login, codes.expires FROM codes "
              "JOIN accounts ON accounts.id = codes.account WHERE codes.hash = ?");
  if (!s.bind(1, codeHash).step()) return std::nullopt;
  CodeGrant grant{s.integer(0), s.text(1), s.integer(2)};
  s.reset();
  Statement(db_, "DELETE FROM codes WHERE hash = ?").bind(1, codeHash).run();
  tx.commit();
  return grant;
}

void SqliteStore::addToken(std::string_view tokenHash, std::int64_t account,
                           std::string_view device, std::int64_t nowMs) {
  std::lock_guard lock(mutex_);
  Statement(db_, "INSERT INTO tokens (hash, account, device, created) VALUES (?, ?, ?, ?)")
      .bind(1, tokenHash)
      .bind(2, account)
      .bind(3, device)
      .bind(4, nowMs)
      .run();
}

std::optional<Account> SqliteStore::tokenAccount(std::string_view tokenHash) {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "SELECT accounts.id, accounts.login FROM tokens "
              "JOIN accounts ON accounts.id = tokens.account WHERE tokens.hash = ?");
  if (!s.bind(1, tokenHash).step()) return std::nullopt;
  Account account;
  account.id = s.integer(0);
  account.login = s.text(1);
  return account;
}

bool SqliteStore::removeToken(std::string_view tokenHash) {
  std::lock_guard lock(mutex_);
  Statement(db_, "DELETE FROM tokens WHERE hash = ?").bind(1, tokenHash).run();
  return sqlite3_changes(db_) > 0;
}

std::optional<Record> SqliteStore::record(std::int64_t account, std::string_view coll,
                                          std::string_view id) {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "SELECT id, seq, updated, deleted, blob FROM records "
              "WHERE account = ? AND coll = ? AND id = ?");
  if (!s.bind(1, account).bind(2, coll).bind(3, id).step()) return std::nullopt;
  return Record{s.text(0), s.integer(1), s.integer(2), s.integer(3) != 0, s.text(4)};
}

std::int64_t SqliteStore::recordCount(std::int64_t account) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT records FROM accounts WHERE id = ?");
  if (!s.bind(1, account).step()) return 0;
  return s.integer(0);
}

std::int64_t SqliteStore::recordBytes(std::int64_t account) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT bytes FROM accounts WHERE id = ?");
  if (!s.bind(1, account).step()) return 0;
  return s.integer(0);
}

std::vector<Record> SqliteStore::records(std::int64_t account, std::string_view coll,
                                         std::int64_t since, std::size_t limit) {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "SELECT id, seq, updated, deleted, blob FROM records "
              "WHERE account = ? AND coll = ? AND seq > ? ORDER BY seq LIMIT ?");
  s.bind(1, account).bind(2, coll).bind(3, since).bind(4, static_cast<std::int64_t>(limit));
  std::vector<Record> out;
  while (s.step()) {
    out.push_back(Record{s.text(0), s.integer(1), s.integer(2), s.integer(3) != 0, s.text(4)});
  }
  return out;
}

PutResult SqliteStore::putRecords(std::int64_t account, std::string_view coll,
                                  const std::vector<Record>& records,
                                  std::optional<std::int64_t> since) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  // Every statement is reset or gone before the commit: one left on a row would keep a read
  // open on this connection, and no checkpoint could then shrink the write-ahead log.
  std::int64_t seq = 0;
  {
    Statement counter(db_, "SELECT seq FROM accounts WHERE id = ?");
    if (!counter.bind(1, account).step()) throw std::runtime_error("no such account");
    seq = counter.integer(0);
  }
  std::int64_t highest = 0;
  {
    Statement top(db_,
                  "SELECT seq FROM records WHERE account = ? AND coll = ? "
                  "ORDER BY seq DESC LIMIT 1");
    if (top.bind(1, account).bind(2, coll).step()) highest = top.integer(0);
  }
  const bool caughtUp = since && highest <= *since;

  Statement held(db_,
                 "SELECT seq, updated, deleted, blob FROM records "
                 "WHERE account = ? AND coll = ? AND id = ?");
  Statement put(db_,
                "INSERT OR REPLACE INTO records (account, coll, id, seq, updated, deleted, blob) "
                "VALUES (?, ?, ?, ?, ?, ?, ?)");
  PutResult result;
  result.seqs.reserve(records.size());
  const std::int64_t first = seq;
  std::int64_t added = 0;
  std::int64_t bytes = 0;  // what the stored versions add, less what they replace
  for (const Record& r : records) {
    held.bind(1, account).bind(2, coll).bind(3, r.id);
    const bool known = held.step();
    std::int64_t heldBytes = 0;
    if (known) {
      const std::int64_t heldSeq = held.integer(0);
      const std::int64_t heldUpdated = held.integer(1);
      const std::string heldBlob = held.text(3);
      heldBytes = static_cast<std::int64_t>(heldBlob.size());
      const bool same =
          heldUpdated == r.updated && (held.integer(2) != 0) == r.deleted && heldBlob == r.blob;
      held.reset();
      if (heldUpdated > r.updated) {
        result.seqs.emplace_back();  // a later version is kept
        continue;
      }
      if (same) {
        result.seqs.emplace_back(heldSeq);
        continue;
      }
    } else {
      held.reset();
    }
    if (!known) ++added;
    bytes += static_cast<std::int64_t>(r.blob.size()) - heldBytes;
    ++seq;
    put.bind(1, account)
        .bind(2, coll)
        .bind(3, r.id)
        .bind(4, seq)
        .bind(5, r.updated)
        .bind(6, std::int64_t{r.deleted ? 1 : 0})
        .bind(7, r.blob)
        .run();
    result.seqs.emplace_back(seq);
  }
  if (seq != first) {
    Statement(db_,
              "UPDATE accounts SET seq = ?, records = records + ?, bytes = bytes + ? WHERE id = ?")
        .bind(1, seq)
        .bind(2, added)
        .bind(3, bytes)
        .bind(4, account)
        .run();
    highest = seq;
  }
  if (caughtUp) result.cursor = std::max(*since, highest);
  held.reset();
  tx.commit();
  return result;
}

std::optional<CachedIcon> SqliteStore::icon(std::string_view domain) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT bytes, expires FROM icons WHERE domain = ?");
  if (!s.bind(1, domain).step()) return std::nullopt;
  return CachedIcon{s.optionalBlob(0), s.integer(1)};
}

void SqliteStore::putIcon(std::string_view domain, const CachedIcon& icon, std::int64_t nowMs) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  Statement(db_, "DELETE FROM icons WHERE expires <= ?").bind(1, nowMs).run();
  Statement(db_, "INSERT OR REPLACE INTO icons (domain, bytes, expires) VALUES (?, ?, ?)")
      .bind(1, domain)
      .bindBlob(2, icon.bytes)
      .bind(3, icon.expires)
      .run();
  tx.commit();
}

void SqliteStore::check() {
  std::lock_guard lock(mutex_);
  Statement(db_, "SELECT 1").run();
}

}  // namespace tainik

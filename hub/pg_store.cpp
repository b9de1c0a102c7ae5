#include "hub/pg_store.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

namespace tainik {
namespace {

// The layout this hub writes; `migrate` takes older databases up step by step.
constexpr std::int64_t kSchemaVersion = 2;

// Record ids and blobs are bytea: whatever a client sent (a NUL included) is kept as sent,
// which text columns would refuse.
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE accounts (
  id BIGSERIAL PRIMARY KEY,
  login TEXT NOT NULL UNIQUE,
  salt BYTEA NOT NULL,
  iterations BIGINT NOT NULL,
  hash BYTEA NOT NULL,
  seq BIGINT NOT NULL DEFAULT 0,
  records BIGINT NOT NULL DEFAULT 0,
  created BIGINT NOT NULL
);
CREATE TABLE invites (
  hash TEXT PRIMARY KEY,
  created BIGINT NOT NULL
);
CREATE TABLE codes (
  hash TEXT PRIMARY KEY,
  account BIGINT NOT NULL REFERENCES accounts(id),
  expires BIGINT NOT NULL
);
CREATE TABLE tokens (
  hash TEXT PRIMARY KEY,
  account BIGINT NOT NULL REFERENCES accounts(id),
  device TEXT NOT NULL,
  created BIGINT NOT NULL
);
CREATE TABLE records (
  account BIGINT NOT NULL,
  coll TEXT NOT NULL,
  id BYTEA NOT NULL,
  seq BIGINT NOT NULL,
  updated BIGINT NOT NULL,
  deleted BOOLEAN NOT NULL,
  blob BYTEA NOT NULL,
  PRIMARY KEY (account, coll, id)
);
CREATE INDEX records_by_seq ON records (account, coll, seq);
CREATE TABLE icons (
  domain TEXT PRIMARY KEY,
  bytes BYTEA,
  expires BIGINT NOT NULL
);
CREATE INDEX icons_by_expiry ON icons (expires);
CREATE TABLE attempts (
  id BIGSERIAL PRIMARY KEY,
  key TEXT NOT NULL,
  expires BIGINT NOT NULL
);
CREATE INDEX attempts_by_key ON attempts (key, expires);
CREATE INDEX attempts_by_expiry ON attempts (expires);
)sql";

// Version 2 keeps the bytes of each account's blobs beside its number of records, for the
// per-account quota.
constexpr const char* kRecordBytesMigration = R"sql(
ALTER TABLE accounts ADD COLUMN bytes BIGINT NOT NULL DEFAULT 0;
UPDATE accounts SET bytes = (SELECT COALESCE(SUM(octet_length(blob)), 0) FROM records
                             WHERE records.account = accounts.id);
)sql";

// Any fixed number, the same in every hub: it names the lock that lets one starting process
// at a time look at the schema.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7305872811)";

// Every statement the store runs, prepared on each connection as it opens.
const std::vector<PgStatement> kStatements = {
    {"add_invite", "INSERT INTO invites (hash, created) VALUES ($1::text, $2::bigint)"},
    {"take_invite", "DELETE FROM invites WHERE hash = $1::text"},
    {"login_taken", "SELECT 1 FROM accounts WHERE login = $1::text"},
    {"add_account",
     "INSERT INTO accounts (login, salt, iterations, hash, created) "
     "VALUES ($1::text, $2::bytea, $3::bigint, $4::bytea, $5::bigint) "
     "ON CONFLICT (login) DO NOTHING RETURNING id"},
    {"find_account",
     "SELECT id, login, salt, iterations, hash FROM accounts WHERE login = $1::text"},
    {"add_code",
     "INSERT INTO codes (hash, account, expires) VALUES ($1::text, $2::bigint, $3::bigint)"},
    {"take_code",
     "DELETE FROM codes USING accounts WHERE codes.hash = $1::text "
     "AND accounts.id = codes.account RETURNING codes.account, accounts.login, codes.expires"},
    {"add_token",
     "INSERT INTO tokens (hash, account, device, created) "
     "VALUES ($1::text, $2::bigint, $3::text, $4::bigint)"},
    {"token_account",
     "SELECT accounts.id, accounts.login FROM tokens "
     "JOIN accounts ON accounts.id = tokens.account WHERE tokens.hash = $1::text"},
    {"remove_token", "DELETE FROM tokens WHERE hash = $1::text"},
    {"record",
     "SELECT id, seq, updated, deleted, blob FROM records "
     "WHERE account = $1::bigint AND coll = $2::text AND id = $3::bytea"},
    {"record_count", "SELECT records FROM accounts WHERE id = $1::bigint"},
    {"record_bytes", "SELECT bytes FROM accounts WHERE id = $1::bigint"},
    {"records",
     "SELECT id, seq, updated, deleted, blob FROM records "
     "WHERE account = $1::bigint AND coll = $2::text AND seq > $3::bigint "
     "ORDER BY seq LIMIT $4::bigint"},
    // The same for the holder of a token, in one round trip: no row when there is no such
    // token, one without a record when the page is empty.
    {"token_records",
     "SELECT t.account, r.id, r.seq, r.updated, r.deleted, r.blob FROM tokens t "
     "LEFT JOIN LATERAL (SELECT id, seq, updated, deleted, blob FROM records "
     "WHERE account = t.account AND coll = $2::text AND seq > $3::bigint "
     "ORDER BY seq LIMIT $4::bigint) r ON true WHERE t.hash = $1::text"},
    // The row lock on the account's counter serialises every push to the account, from
    // whichever process: positions are handed out in commit order, so none is used twice and a
    // reader that saw a position has seen everything below it.
    {"lock_counter", "SELECT seq FROM accounts WHERE id = $1::bigint FOR UPDATE"},
    // Under that lock: the collection's highest seq, and what it holds of the pushed ids. The
    // one-row left side gives the highest even when none of the ids is held. Read after the
    // lock is taken, so that a push committed meanwhile by another process is seen. The highest
    // is asked for as the last in seq order rather than as MAX(): that reads one index entry
    // even in a database not yet analysed, where the planner may prefer to aggregate them all.
    {"held",
     "SELECT top.seq, r.id, r.seq, r.updated, r.deleted, r.blob "
     "FROM (SELECT COALESCE((SELECT seq FROM records "
     "WHERE account = $1::bigint AND coll = $2::text ORDER BY seq DESC LIMIT 1), 0) AS seq) "
     "AS top "
     "LEFT JOIN records r ON r.account = $1::bigint AND r.coll = $2::text "
     "AND r.id = ANY($3::bytea[])"},
    // Every version a push stores, at most one per id, and the raised counter, in one statement.
    {"write",
     "WITH written AS ("
     "INSERT INTO records (account, coll, id, seq, updated, deleted, blob) "
     "SELECT $1::bigint, $2::text, w.id, w.seq, w.updated, w.deleted, w.blob "
     "FROM unnest($3::bytea[], $4::bigint[], $5::bigint[], $6::boolean[], $7::bytea[]) "
     "AS w (id, seq, updated, deleted, blob) "
     "ON CONFLICT (account, coll, id) DO UPDATE SET seq = excluded.seq, "
     "updated = excluded.updated, deleted = excluded.deleted, blob = excluded.blob) "
     "UPDATE accounts SET seq = $8::bigint, records = records + $9::bigint, "
     "bytes = bytes + $10::bigint WHERE id = $1::bigint"},
    {"icon", "SELECT bytes, expires FROM icons WHERE domain = $1::text"},
    {"drop_icons", "DELETE FROM icons WHERE expires <= $1::bigint"},
    {"put_icon",
     "INSERT INTO icons (domain, bytes, expires) VALUES ($1::text, $2::bytea, $3::bigint) "
     "ON CONFLICT (domain) DO UPDATE SET bytes = excluded.bytes, expires = excluded.expires"},
    {"ping", "SELECT 1"},
    // For transactions opened and closed within batches of statements.
    {"begin", "BEGIN"},
    {"commit", "COMMIT"},
    // Attempts of one key are checked and counted under a lock of that key, held to the end of
    // the transaction, so that guesses sent at once to several hubs cannot pass together.
    {"lock_key", "SELECT pg_advisory_xact_lock(hashtextextended($1::text, 0))"},
    {"count_attempts",
     "SELECT COUNT(*) FROM attempts WHERE key = $1::text AND expires > $2::bigint"},
    {"add_attempt", "INSERT INTO attempts (key, expires) VALUES ($1::text, $2::bigint)"},
    {"release_attempt",
     "DELETE FROM attempts WHERE id = (SELECT id FROM attempts WHERE key = $1::text "
     "ORDER BY id DESC LIMIT 1)"},
    {"clear_attempts", "DELETE FROM attempts WHERE key = $1::text"},
    {"drop_attempts", "DELETE FROM attempts WHERE expires <= $1::bigint"},
};

std::int64_t millis(double seconds) {
  return static_cast<std::int64_t>(std::floor(seconds * 1000));
}

// Room made at once for a page's records: a pull asks for at most a page and one more.
constexpr std::size_t kReservedRows = 512;

// Straight from libpq's buffer into the record's strings: a page of sealed records is copied
// once, not through a byte vector first. `first` is the column of the id, the others follow it.
Record recordAt(const PgResult& r, int row, int first = 0) {
  return Record{std::string(r.view(row, first)), r.integer(row, first + 1),
                r.integer(row, first + 2), r.boolean(row, first + 3),
                std::string(r.view(row, first + 4))};
}

}  // namespace

bool isPostgresUri(std::string_view db) {
  return db.starts_with("postgresql://") || db.starts_with("postgres://");
}

void PgStore::migrate(PgConnection& conn) {
  PgTransaction tx(conn);
  conn.exec(kSchemaLock);
  conn.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
  const PgResult read = conn.query("SELECT MAX(version)::bigint FROM schema_version");
  const std::int64_t version = read.integer(0, 0);
  if (version > kSchemaVersion) {
    throw std::runtime_error("the database was written by a newer tainik-hub (layout " +
                             std::to_string(version) + ")");
  }
  if (version == kSchemaVersion) return;  // nothing written; the transaction rolls back
  // Later layouts add their steps here, each from the one before.
  if (version < 1) conn.exec(kSchemaV1);
  if (version < 2) conn.exec(kRecordBytesMigration);
  conn.exec("DELETE FROM schema_version");
  conn.query("INSERT INTO schema_version (version) VALUES ($1::bigint)",
             PgParams().add(kSchemaVersion));
  tx.commit();
}

namespace {

// Migrates with a connection of its own before the pool prepares statements on tables that
// may not exist yet.
std::string migrated(const std::string& uri) {
  PgConnection conn(uri);
  PgStore::migrate(conn);
  return uri;
}

}  // namespace

PgStore::PgStore(const std::string& uri, std::size_t poolSize)
    : pool_(migrated(uri), std::max<std::size_t>(poolSize, 1), kStatements) {}

void PgStore::addInvite(std::string_view inviteHash, std::int64_t nowMs) {
  auto conn = pool_.take();
  conn->run("add_invite", PgParams().add(inviteHash).add(nowMs));
}

Registration PgStore::createAccount(Account& account, std::string_view inviteHash,
                                    std::int64_t nowMs) {
  auto conn = pool_.take();
  PgTransaction tx(*conn);
  // Deleting the invitation locks its row, so of two registrations with one invitation the
  // second finds it gone once the first commits.
  if (conn->run("take_invite", PgParams().add(inviteHash)).changed() == 0) {
    return Registration::kBadInvite;
  }
  const PgResult inserted =
      conn->run("add_account", PgParams()
                                   .add(std::string_view(account.login))
                                   .addBytes(account.salt)
                                   .add(static_cast<std::int64_t>(account.iterations))
                                   .addBytes(account.hash)
                                   .add(nowMs));
  // A login taken, even by a registration committing at this moment, inserts nothing; the
  // rollback then gives the invitation back.
  if (inserted.rows() == 0) return Registration::kTaken;
  account.id = inserted.integer(0, 0);
  tx.commit();
  return Registration::kCreated;
}

std::optional<Account> PgStore::findAccount(std::string_view login) {
  auto conn = pool_.take();
  const PgResult r = conn->run("find_account", PgParams().add(login));
  if (r.rows() == 0) return std::nullopt;
  return Account{r.integer(0, 0), r.text(0, 1), r.bytes(0, 2),
                 static_cast<std::uint32_t>(r.integer(0, 3)), r.bytes(0, 4)};
}

void PgStore::addCode(std::int64_t account, std::string_view codeHash, std::int64_t expiresMs) {
  auto conn = pool_.take();
  conn->run("add_code", PgParams().add(codeHash).add(account).add(expiresMs));
}

std::optional<CodeGrant> PgStore::takeCode(std::string_view codeHash) {
  auto conn = pool_.take();
  const PgResult r = conn->run("take_code", PgParams().add(codeHash));
  if (r.rows() == 0) return std::nullopt;
  return CodeGrant{r.integer(0, 0), r.text(0, 1), r.integer(0, 2)};
}

void PgStore::addToken(std::string_view tokenHash, std::int64_t account, std::string_view device,
                       std::int64_t nowMs) {
  auto conn = pool_.take();
  conn->run("add_token", PgParams().add(tokenHash).add(account).add(device).add(nowMs));
}

std::optional<Account> PgStore::tokenAccount(std::string_view tokenHash) {
  auto conn = pool_.take();
  const PgResult r = conn->run("token_account", PgParams().add(tokenHash));
  if (r.rows() == 0) return std::nullopt;
  Account account;
  account.id = r.integer(0, 0);
  account.login = r.text(0, 1);
  return account;
}

bool PgStore::removeToken(std::string_view tokenHash) {
  auto conn = pool_.take();
  return conn->run("remove_token", PgParams().add(tokenHash)).changed() > 0;
}

std::optional<Record> PgStore::record(std::int64_t account, std::string_view coll,
                                      std::string_view id) {
  auto conn = pool_.take();
  const PgResult r = conn->run("record", PgParams().add(account).add(coll).addBytes(id));
  if (r.rows() == 0) return std::nullopt;
  return recordAt(r, 0);
}

std::int64_t PgStore::recordCount(std::int64_t account) {
  auto conn = pool_.take();
  const PgResult r = conn->run("record_count", PgParams().add(account));
  return r.rows() == 0 ? 0 : r.integer(0, 0);
}

std::int64_t PgStore::recordBytes(std::int64_t account) {
  auto conn = pool_.take();
  const PgResult r = conn->run("record_bytes", PgParams().add(account));
  return r.rows() == 0 ? 0 : r.integer(0, 0);
}

std::vector<Record> PgStore::records(std::int64_t account, std::string_view coll,
                                     std::int64_t since, std::size_t limit) {
  auto conn = pool_.take();
  std::vector<Record> out;
  out.reserve(std::min(limit, kReservedRows));
  conn->eachRow("records",
                PgParams().add(account).add(coll).add(since).add(static_cast<std::int64_t>(limit)),
                [&out](const PgResult& r, int row) { out.push_back(recordAt(r, row)); });
  return out;
}

bool PgStore::tokenRecords(std::string_view tokenHash, std::string_view coll, std::int64_t since,
                           std::size_t limit, const std::function<void(Record&& record)>& take) {
  auto conn = pool_.take();
  bool signedIn = false;
  conn->eachRow(
      "token_records",
      PgParams().add(tokenHash).add(coll).add(since).add(static_cast<std::int64_t>(limit)),
      [&](const PgResult& r, int row) {
        signedIn = true;
        if (!r.isNull(row, 1)) take(recordAt(r, row, 1));
      });
  return signedIn;
}

PutResult PgStore::putRecords(std::int64_t account, std::string_view coll,
                              const std::vector<Record>& records,
                              std::optional<std::int64_t> since) {
  std::vector<std::string_view> pushedIds;
  pushedIds.reserve(records.size());
  for (const Record& r : records) pushedIds.emplace_back(r.id);
  const PgParams lockParams = PgParams().add(account);
  const PgParams heldParams = PgParams().add(account).add(coll).addBytesArray(pushedIds);

  auto conn = pool_.take();
  // Two round trips in all: the first opens the transaction, takes the lock and reads what is
  // held; the server runs them in that order, so the read sees every push committed before.
  PgTransaction tx(*conn, PgTransaction::Batched{});
  const std::vector<PgResult> opened =
      conn->runAll({{"begin"}, {"lock_counter", &lockParams}, {"held", &heldParams}});
  const PgResult& counter = opened[1];
  if (counter.rows() == 0) throw std::runtime_error("no such account");
  std::int64_t seq = counter.integer(0, 0);
  const PgResult& found = opened[2];
  std::int64_t highest = found.integer(0, 0);
  const bool caughtUp = since && highest <= *since;

  // The version of each id as the push goes along: first what the table holds, then what the
  // push stored before. Records are weighed one after another, so an id named twice in one push
  // fares as in two pushes in a row; only its last stored version is written.
  struct Version {
    std::int64_t seq = 0;
    std::int64_t updated = 0;
    bool deleted = false;
    std::string_view blob;  // into the result above or the pushed records, both alive here
    bool toWrite = false;
  };
  std::unordered_map<std::string_view, Version> versions;
  versions.reserve(static_cast<std::size_t>(found.rows()) + records.size());
  for (int row = 0; row < found.rows(); ++row) {
    if (found.isNull(row, 1)) continue;  // none of the ids is held
    versions.emplace(found.view(row, 1), Version{found.integer(row, 2), found.integer(row, 3),
                                                 found.boolean(row, 4), found.view(row, 5)});
  }

  PutResult result;
  result.seqs.reserve(records.size());
  const std::int64_t first = seq;
  std::int64_t added = 0;
  std::int64_t bytes = 0;               // what the stored versions add, less what they replace
  std::vector<std::string_view> order;  // ids to write, each once
  for (const Record& r : records) {
    auto it = versions.find(r.id);
    if (it != versions.end()) {
      const Version& held = it->second;
      if (held.updated > r.updated) {
        result.seqs.emplace_back();  // a later version is kept
        continue;
      }
      if (held.updated == r.updated && held.deleted == r.deleted && held.blob == r.blob) {
        result.seqs.emplace_back(held.seq);
        continue;
      }
    } else {
      ++added;
      it = versions.emplace(r.id, Version{}).first;
    }
    ++seq;
    Version& now = it->second;
    if (!now.toWrite) order.push_back(it->first);
    bytes += static_cast<std::int64_t>(r.blob.size()) - static_cast<std::int64_t>(now.blob.size());
    now = Version{seq, r.updated, r.deleted, r.blob, true};
    result.seqs.emplace_back(seq);
  }

  if (seq != first) {
    std::vector<std::int64_t> seqs, updated;
    std::vector<bool> deleted;
    std::vector<std::string_view> blobs;
    seqs.reserve(order.size());
    updated.reserve(order.size());
    deleted.reserve(order.size());
    blobs.reserve(order.size());
    for (std::string_view id : order) {
      const Version& v = versions.at(id);
      seqs.push_back(v.seq);
      updated.push_back(v.updated);
      deleted.push_back(v.deleted);
      blobs.push_back(v.blob);
    }
    PgParams writeParams;
    writeParams.add(account)
        .add(coll)
        .addBytesArray(order)
        .addArray(seqs)
        .addArray(updated)
        .addArray(deleted)
        .addBytesArray(blobs)
        .add(seq)
        .add(added)
        .add(bytes);
    conn->runAll({{"write", &writeParams}, {"commit"}});
    highest = seq;
  } else {
    conn->runAll({{"commit"}});
  }
  tx.committed();
  if (caughtUp) result.cursor = std::max(*since, highest);
  return result;
}

std::optional<CachedIcon> PgStore::icon(std::string_view domain) {
  auto conn = pool_.take();
  const PgResult r = conn->run("icon", PgParams().add(domain));
  if (r.rows() == 0) return std::nullopt;
  CachedIcon icon;
  if (!r.isNull(0, 0)) icon.bytes = std::string(r.view(0, 0));
  icon.expires = r.integer(0, 1);
  return icon;
}

void PgStore::putIcon(std::string_view domain, const CachedIcon& icon, std::int64_t nowMs) {
  auto conn = pool_.take();
  PgTransaction tx(*conn);
  conn->run("drop_icons", PgParams().add(nowMs));
  PgParams params;
  params.add(domain);
  if (icon.bytes) {
    params.addBytes(*icon.bytes);
  } else {
    params.addNull();
  }
  conn->run("put_icon", params.add(icon.expires));
  tx.commit();
}

void PgStore::check() {
  auto conn = pool_.take();
  conn->run("ping");
}

bool PgStore::reserve(std::string_view key, int max, double now, double expires) {
  auto conn = pool_.take();
  PgTransaction tx(*conn);
  conn->run("lock_key", PgParams().add(key));
  conn->run("drop_attempts", PgParams().add(millis(now)));
  const PgResult counted = conn->run("count_attempts", PgParams().add(key).add(millis(now)));
  if (counted.integer(0, 0) >= max) return false;
  conn->run("add_attempt", PgParams().add(key).add(millis(expires)));
  tx.commit();
  return true;
}

void PgStore::release(std::string_view key) {
  auto conn = pool_.take();
  conn->run("release_attempt", PgParams().add(key));
}

void PgStore::add(std::string_view key, double now, double expires) {
  auto conn = pool_.take();
  PgTransaction tx(*conn);
  // Expired attempts of every key go as new ones come, which bounds the table by what the
  // window holds, however many made-up logins are tried.
  conn->run("drop_attempts", PgParams().add(millis(now)));
  conn->run("add_attempt", PgParams().add(key).add(millis(expires)));
  tx.commit();
}

int PgStore::count(std::string_view key, double now) {
  auto conn = pool_.take();
  return static_cast<int>(
      conn->run("count_attempts", PgParams().add(key).add(millis(now))).integer(0, 0));
}

void PgStore::clear(std::string_view key) {
  auto conn = pool_.take();
  conn->run("clear_attempts", PgParams().add(key));
}

}  // namespace tainik

#pragma once

#include <string>

#include "hub/pg_connection.hpp"
#include "hub/store.hpp"

namespace tainik {

// The Store in PostgreSQL, for a hub that outgrows one SQLite file or runs as several
// processes on one database. Each call takes a connection of a fixed pool and runs as one
// transaction, committed before it returns (the server's default synchronous_commit, so an
// acknowledged push is on the server's disk). Pushes to one account are serialised by a row lock
// on the account's counter, whichever process makes them; failed sign-ins are counted in the
// database too, so that the limits hold across processes.
class PgStore : public Store, public AttemptLog {
 public:
  // `uri` is a libpq connection URI (postgresql://user@host:port/db). Connects `poolSize`
  // times, creates or brings up to date the schema, and throws std::runtime_error when any of
  // that fails.
  PgStore(const std::string& uri, std::size_t poolSize);

  void addInvite(std::string_view inviteHash, std::int64_t nowMs) override;
  Registration createAccount(Account& account, std::string_view inviteHash,
                             std::int64_t nowMs) override;
  std::optional<Account> findAccount(std::string_view login) override;
  void addCode(std::int64_t account, std::string_view codeHash, std::int64_t expiresMs) override;
  std::optional<CodeGrant> takeCode(std::string_view codeHash) override;
  void addToken(std::string_view tokenHash, std::int64_t account, std::string_view device,
                std::int64_t nowMs) override;
  std::optional<Account> tokenAccount(std::string_view tokenHash) override;
  bool removeToken(std::string_view tokenHash) override;
  std::optional<Record> record(std::int64_t account, std::string_view coll,
                               std::string_view id) override;
  std::int64_t recordCount(std::int64_t account) override;
  std::int64_t recordBytes(std::int64_t account) override;
  std::vector<Record> records(std::int64_t account, std::string_view coll, std::int64_t since,
                              std::size_t limit) override;
  bool tokenRecords(std::string_view tokenHash, std::string_view coll, std::int64_t since,
                    std::size_t limit, const std::function<void(Record&& record)>& take) override;
  PutResult putRecords(std::int64_t account, std::string_view coll,
                       const std::vector<Record>& records,
                       std::optional<std::int64_t> since) override;
  std::optional<CachedIcon> icon(std::string_view domain) override;
  void putIcon(std::string_view domain, const CachedIcon& icon, std::int64_t nowMs) override;
  void check() override;
  AttemptLog* attempts() override { return this; }

  // AttemptLog, in the table `attempts`.
  bool reserve(std::string_view key, int max, double now, double expires) override;
  void release(std::string_view key) override;
  void add(std::string_view key, double now, double expires) override;
  int count(std::string_view key, double now) override;
  void clear(std::string_view key) override;

  // Creates the schema or brings it to the current version, once for all processes that start
  // together. Used by the constructor and by the copy from SQLite.
  static void migrate(PgConnection& conn);

 private:
  PgPool pool_;
};

bool isPostgresUri(std::string_view db);

}  // namespace tainik

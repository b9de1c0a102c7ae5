#pragma once

#include <filesystem>
#include <mutex>

#include "hub/store.hpp"

struct sqlite3;

namespace tainik {

// The Store in one SQLite file, in WAL mode with synchronous=FULL so that a push is on disk
// before it is acknowledged. One connection serves the whole process; a mutex lets one request
// thread at a time use it, which is plenty for a family or a small team. Other processes (the
// `invite` and `code` commands) may open the same file while a server runs: SQLite's own file
// locks and a busy timeout keep them apart.
class SqliteStore : public Store {
 public:
  // Opens or creates the database. Throws std::runtime_error when it cannot.
  explicit SqliteStore(const std::filesystem::path& file);
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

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
  PutResult putRecords(std::int64_t account, std::string_view coll,
                       const std::vector<Record>& records,
                       std::optional<std::int64_t> since) override;
  std::optional<CachedIcon> icon(std::string_view domain) override;
  void putIcon(std::string_view domain, const CachedIcon& icon, std::int64_t nowMs) override;
  void check() override;

 private:
  // Brings a database written by an earlier hub to the current layout, in one transaction, and
  // notes the layout in `schema_version`. A database of a newer hub is refused.
  void migrate();

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

}  // namespace tainik

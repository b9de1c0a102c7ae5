#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "hub/attempt_log.hpp"

namespace tainik {

// An account as the hub keeps it: the client's authentication key only as a salted slow hash.
struct Account {
  std::int64_t id = 0;
  std::string login;
  Bytes salt;
  std::uint32_t iterations = 0;
  Bytes hash;
};

// One stored version of a record. `seq` is assigned by the store; what a client pushes is kept
// as it was sent.
struct Record {
  std::string id;
  std::int64_t seq = 0;
  std::int64_t updated = 0;
  bool deleted = false;
  std::string blob;
};

// What a push did. `seqs` follows the pushed records: the seq of the version now kept when the
// record was stored or was already there unchanged, nothing when it lost to a later version.
// `cursor` is set when the pusher's position covered everything the collection held before, so
// that it can move past its own records without downloading them.
struct PutResult {
  std::vector<std::optional<std::int64_t>> seqs;
  std::optional<std::int64_t> cursor;

  bool operator==(const PutResult&) const = default;
};

enum class Registration { kCreated, kBadInvite, kTaken };

struct CodeGrant {
  std::int64_t account = 0;
  std::string login;
  std::int64_t expires = 0;  // milliseconds since 1970
};

// The hub's last look for a site's icon: the raw bytes found, or none when nothing was.
struct CachedIcon {
  std::optional<std::string> bytes;
  std::int64_t expires = 0;  // milliseconds since 1970
};

// The hub's persistent state. Every call is one transaction: when it returns, what it wrote is
// durable. Implementations are safe to call from several threads at once. Invitations, codes
// and tokens are handed in as hashes only. Failures of the storage throw std::runtime_error.
class Store {
 public:
  virtual ~Store() = default;

  virtual void addInvite(std::string_view inviteHash, std::int64_t nowMs) = 0;

  // Consumes the invitation and creates the account together, so an invitation makes exactly
  // one account. A taken login leaves the invitation unused. `account.id` is set on success.
  virtual Registration createAccount(Account& account, std::string_view inviteHash,
                                     std::int64_t nowMs) = 0;

  virtual std::optional<Account> findAccount(std::string_view login) = 0;

  virtual void addCode(std::int64_t account, std::string_view codeHash, std::int64_t expiresMs) = 0;

  // Removes the code and tells whose it was, expired or not, so that no code is tried twice.
  virtual std::optional<CodeGrant> takeCode(std::string_view codeHash) = 0;

  virtual void addToken(std::string_view tokenHash, std::int64_t account, std::string_view device,
                        std::int64_t nowMs) = 0;

  // The account of a token; only id and login are filled.
  virtual std::optional<Account> tokenAccount(std::string_view tokenHash) = 0;

  // False when there was no such token.
  virtual bool removeToken(std::string_view tokenHash) = 0;

  // The latest version of one record.
  virtual std::optional<Record> record(std::int64_t account, std::string_view coll,
                                       std::string_view id) = 0;

  // How many records the account holds, in all its collections, deleted ones included. Kept
  // as a counter that putRecords raises, so asking costs nothing.
  virtual std::int64_t recordCount(std::int64_t account) = 0;

  // Bytes of the blobs the account holds now, the latest version of each record, in all its
  // collections. A counter too, which putRecords moves by what each stored version adds or
  // takes away.
  virtual std::int64_t recordBytes(std::int64_t account) = 0;

  // Records of the collection whose seq is above `since`, in seq order, at most `limit`.
  virtual std::vector<Record> records(std::int64_t account, std::string_view coll,
                                      std::int64_t since, std::size_t limit) = 0;

  // The same records for the holder of a token, handed to `take` one by one as they are read,
  // so that the caller works on each while the next is still on its way; false, with none
  // handed over, when there is no such token. A store that can answers both in one look-up: a
  // device's first sync asks for page after page.
  virtual bool tokenRecords(std::string_view tokenHash, std::string_view coll, std::int64_t since,
                            std::size_t limit, const std::function<void(Record&& record)>& take) {
    const auto account = tokenAccount(tokenHash);
    if (!account) return false;
    for (Record& r : records(account->id, coll, since, limit)) take(std::move(r));
    return true;
  }

  // Stores the records in order. Per id the version with the later `updated` is kept: a record
  // older than the one held is not stored, one with the same time replaces it (the latest push
  // wins a tie, as a device's own unsent edit wins a tie against what it pulls), and one equal in
  // every field is already there and keeps its seq. A stored record gets the next seq of the
  // account's own counter, raised in the same transaction. `since` is the pusher's position in
  // the collection, when it gave one.
  virtual PutResult putRecords(std::int64_t account, std::string_view coll,
                               const std::vector<Record>& records,
                               std::optional<std::int64_t> since) = 0;

  // The icon cache, by lower-case domain. An entry is returned whether or not it has expired.
  virtual std::optional<CachedIcon> icon(std::string_view domain) = 0;
  // Replaces the domain's entry; entries expired by `nowMs` go at the same time, so the cache
  // holds only what is in use.
  virtual void putIcon(std::string_view domain, const CachedIcon& icon, std::int64_t nowMs) = 0;

  // Throws when the database does not answer; for the load balancer's health checks.
  virtual void check() = 0;

  // Where failed sign-ins are counted when several hub processes share this store; none when
  // one process has the store to itself and may count them in memory.
  virtual AttemptLog* attempts() { return nullptr; }
};

}  // namespace tainik

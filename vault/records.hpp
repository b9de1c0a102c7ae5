#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tainik {

// The vault header: how to derive the vault key, and a sealed value that proves a key right.
struct Meta {
  std::int64_t v = 1;
  std::string salt;  // 16 bytes, standard base64 with padding
  std::int64_t iter = 0;
  std::string check;         // sealed check marker, record id "_meta", collection "vault"
  std::int64_t updated = 0;  // milliseconds since 1970

  bool operator==(const Meta&) const = default;
};

// One item record. The item itself is only ever present sealed in `blob`.
struct Entry {
  std::string id;
  std::string coll;  // "vault" or "totp"
  std::string blob;  // empty once deleted
  std::int64_t updated = 0;
  bool deleted = false;
  bool dirty = false;    // changed locally since the last push
  std::int64_t seq = 0;  // the account service's sequence number, 0 when never acknowledged
  // Sealed under an earlier master password (one of Stored::earlier): an unsent change that was
  // here when another device changed the password. It stays here, unsent, until the user opens
  // it with that password and it is sealed again under the current one.
  bool stale = false;
  // Sealed versions that a merge from the account replaced while they could not be read (the
  // vault was locked), separated by spaces: their passwords go into the winner's history at the
  // next unlock. Empty almost always.
  std::string lost{};
  // The version a merge from the account replaced while the vault was locked, so that it could
  // not be checked (vault/version_check.hpp): "<updated> <deleted 0|1> <seq> <blob>". At the next
  // unlock the entry's version is checked against it and, refused, gives way to it again. Empty
  // almost always.
  std::string before{};

  bool operator==(const Entry&) const = default;
};

// The whole vault document.
struct Stored {
  std::optional<Meta> meta;
  std::vector<Entry> entries;  // store order: appended when new, replaced in place when changed
  std::map<std::string, std::int64_t> cursors;  // sync position per collection
  // Headers of this vault's earlier master passwords, oldest first (at most kEarlierKept): an
  // entry sealed under one of them, an unsent change or a record another device sent before it
  // learnt of a change, opens again when the user types that password once.
  std::vector<Meta> earlier;

  bool operator==(const Stored&) const = default;
};

// One record as the account service holds it: an entry's sealed form, or the header's JSON
// text under the id "_meta".
struct RemoteItem {
  std::string id;
  std::int64_t seq = 0;
  std::int64_t updated = 0;
  bool deleted = false;
  std::string blob;

  bool operator==(const RemoteItem&) const = default;
};

// The service's answer for one pushed record it stored: the sequence number it gave it.
struct Pushed {
  std::string id;
  std::int64_t seq = 0;

  bool operator==(const Pushed&) const = default;
};

// Reads a vault document. Strict: every required key must be present with its JSON type,
// numbers must be whole and fit in 64 bits, flags must be true/false. Any breach makes the whole
// document unreadable (nothing), so a damaged file is never partly loaded. Unknown keys are
// ignored; "meta" may be missing or null.
std::optional<Stored> decodeStored(std::string_view text);

// The same for a document that arrives in pieces (a file read in blocks): nothing of it is ever
// held whole, not even as text.
class StoredReader {
 public:
  StoredReader();
  ~StoredReader();
  StoredReader(const StoredReader&) = delete;
  StoredReader& operator=(const StoredReader&) = delete;

  void feed(std::string_view piece);
  // The document, or nothing when the pieces did not make one.
  std::optional<Stored> finish();

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

// Compact JSON of the document; "meta" is left out when absent.
std::string encodeStored(const Stored& stored);
// The same text handed to `sink` in pieces of about `piece` bytes as it is made; stops at the
// first piece `sink` refuses (a non-zero result) and returns that, or 0.
int encodeStored(const Stored& stored, const std::function<int(std::string_view)>& sink,
                 std::size_t piece = 1024 * 1024);

// The header alone as JSON, in the same form as inside the document; reading is as strict.
std::string encodeMeta(const Meta& meta);
std::optional<Meta> decodeMeta(std::string_view text);

// How many earlier headers a vault keeps, in its file and in the account's header record.
inline constexpr std::size_t kEarlierKept = 10;

// The header as the account holds it (the record "_meta"): the header's JSON with one more,
// optional member, `prior`, the headers of the same vault's earlier master passwords, oldest
// first. Programs that do not know `prior` read the header and ignore it.
struct AccountHeader {
  Meta meta;
  std::vector<Meta> prior;

  bool operator==(const AccountHeader&) const = default;
};
std::string encodeAccountHeader(const Meta& meta, const std::vector<Meta>& prior);
// The header as decodeMeta reads it; a `prior` that is not an array, and members of it that are
// not headers, are left out.
std::optional<AccountHeader> decodeAccountHeader(std::string_view text);

}  // namespace tainik

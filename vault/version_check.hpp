#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/secret_string.hpp"
#include "vault/crypto.hpp"
#include "vault/records.hpp"

namespace tainik {

// The account service stores what devices send it, and whoever can write its database can hand
// a device any record it ever held: an item's earlier version under a later time, or a deletion
// no device made. The AAD binds a blob to its record, not to a version of it, and `updated` and
// `deleted` travel in the clear. So every version a device makes carries its time sealed inside:
// an item's dictionary holds it under kStampKey, as it holds `created`, and a deletion is a
// sealed tombstone ({"stamp": ms, "deleted": true}) rather than an empty blob. Both ride in the
// blob, so the files and the wire keep their shape and older programs read them as ever.

inline constexpr std::string_view kStampKey = "stamp";

// A version of a record: an entry as held, or one the account sent.
struct Version {
  std::string_view id;
  std::string_view coll;
  std::string_view blob;
  std::int64_t updated = 0;
  bool deleted = false;
};

// What a version's sealed text says of it.
struct VersionSeal {
  bool opens = false;                 // the text opens under one of the keys given
  std::optional<std::int64_t> stamp;  // the time sealed in it, when it has one
};

// Opens `v` under each key in turn (null keys are skipped).
VersionSeal readSeal(const Version& v, std::span<Crypto::Cipher* const> keys);

// Whether `incoming` may replace `held` (absent: the id is new here). The rules:
// - a sealed time that is not the time the record claims is refused, whatever is held;
// - a held version whose sealed time is its own has a proven time: nothing older replaces it,
//   and neither does a version without a sealed time (an empty or forged tombstone, an older
//   program's edit), but for a text the current key does not open while the vault knows
//   earlier master passwords (a device that had not heard of a change sealed it under the old
//   one): that one cannot be checked yet and is kUnchecked;
// - a held version without one (made by an older program, or unreadable) is replaced by the
//   rules of old, so that records of devices that do not stamp their versions still come in.
// kUnchecked: taken, but only as far as an earlier password can tell; the version held is
// kept to check it against once that password is typed (Entry::before).
enum class Verdict { kTake, kRefuse, kUnchecked };
Verdict versionVerdict(const std::optional<std::pair<Version, VersionSeal>>& held,
                       const Version& incoming, const VersionSeal& incomingSeal, bool earlierKeys);

// The plaintext of a tombstone made at `at`.
SecretString tombstoneText(std::int64_t at);

// Entry::before of an entry that was new here when it was taken unchecked.
inline constexpr std::string_view kNothingBefore = "-";

// An entry's version as Entry::before keeps it, and back.
std::string versionText(const Entry& e);
// Fills coll, blob, updated, deleted and seq of `into`; false when `text` is not one.
bool versionFromText(std::string_view text, Entry& into);

}  // namespace tainik

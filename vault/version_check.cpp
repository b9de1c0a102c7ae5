/*
 * Decides whether one version of a record may replace another by comparing the time it claims in
 * the clear with the time sealed in its blob. readSeal extracts the sealed time and versionVerdict
 * weighs it; tombstoneText writes the sealed form of a deletion, and versionText and
 * versionFromText turn an entry's version into one line and back.
 */
#include "vault/version_check.hpp"

#include <charconv>

#include "base/json.hpp"
#include "base/wiping_resource.hpp"

namespace tainik {

VersionSeal readSeal(const Version& v, std::span<Crypto::Cipher* const> keys) {
  VersionSeal seal;
  if (v.blob.empty()) return seal;
  const std::string aad = Crypto::aad(v.id, v.coll);
  SecretBytes text;
  for (Crypto::Cipher* key : keys) {
    if (key == nullptr) continue;
    try {
      key->open(v.blob, aad, text);
    } catch (const VaultError&) {
      continue;
    }
    // Set before parsing, so a text that opens but holds no stamp still counts as opened.
    seal.opens = true;
    const std::optional<json::value> value = parseSecretJson(asText(text));
    if (value && value->is_object()) {
      if (const json::value* stamp = value->get_object().if_contains(kStampKey)) {
        // A stamp that is no whole number is a time that cannot be the claimed one.
        seal.stamp = wholeNumber(*stamp).value_or(std::int64_t{-1});
        // A tombstone's text under a live record, or an item's under a deletion, is a version
        // passed off as another.
        const json::object& o = value->get_object();
        // An item's text, which has "t", under deleted = true gives true != false, so the stamp
        // becomes -1 and cannot match a claimed time such as 1000.
        if (v.deleted != (o.contains("deleted") && !o.contains("t"))) seal.stamp = -1;
      }
    }
    break;
  }
  return seal;
}

Verdict versionVerdict(const std::optional<std::pair<Version, VersionSeal>>& held,
                       const Version& incoming, const VersionSeal& incomingSeal, bool earlierKeys) {
  if (incomingSeal.stamp && *incomingSeal.stamp != incoming.updated) return Verdict::kRefuse;
  if (!held) return Verdict::kTake;
  const auto& [was, wasSeal] = *held;
  if (!wasSeal.stamp || *wasSeal.stamp != was.updated) return Verdict::kTake;
  // Equal times pass: with 1000 held, a stamped 1000 is taken and 999 refused.
  if (incoming.updated < was.updated) return Verdict::kRefuse;
  if (incomingSeal.stamp) return Verdict::kTake;
  // An empty blob is never kUnchecked, since no earlier password could open it.
  if (!incoming.blob.empty() && !incomingSeal.opens && earlierKeys) return Verdict::kUnchecked;
  return Verdict::kRefuse;
}

SecretString tombstoneText(std::int64_t at) {
  SecretString text("{\"");
  text += kStampKey;
  text += "\":";
  text += std::to_string(at);
  text += ",\"deleted\":true}";
  return text;
}

std::string versionText(const Entry& e) {
  // For example "1000 0 7 notes " and then the blob. The collection must hold no space, because
  // the first one ends it; the blob comes last and may.
  return std::to_string(e.updated) + (e.deleted ? " 1 " : " 0 ") + std::to_string(e.seq) + ' ' +
         e.coll + ' ' + e.blob;
}

bool versionFromText(std::string_view text, Entry& into) {
  std::int64_t updated = 0;
  std::int64_t seq = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  auto [afterUpdated, e1] = std::from_chars(p, end, updated);
  // Three characters must remain before the flag and its two spaces are read.
  if (e1 != std::errc() || end - afterUpdated < 3 || afterUpdated[0] != ' ' ||
      (afterUpdated[1] != '0' && afterUpdated[1] != '1') || afterUpdated[2] != ' ')
    return false;
  const bool deleted = afterUpdated[1] == '1';
  auto [afterSeq, e2] = std::from_chars(afterUpdated + 3, end, seq);
  if (e2 != std::errc() || afterSeq == end || *afterSeq != ' ') return false;
  const std::string_view rest(afterSeq + 1, end);
  const std::size_t space = rest.find(' ');
  if (space == std::string_view::npos || space == 0) return false;
  // `into` changes only after every check has passed, and its id is left alone.
  into.coll.assign(rest.substr(0, space));
  into.blob.assign(rest.substr(space + 1));
  into.updated = updated;
  into.deleted = deleted;
  into.seq = seq;
  return true;
}

}  // namespace tainik

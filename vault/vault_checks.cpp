/*
 * Settles entries taken in before their version could be verified. An entry's before text holds
 * the version it replaced, or kNothingBefore; once a verdict is reached the text is cleared, and a
 * refused version is rolled back or removed.
 */
#include "vault/vault.hpp"
#include "vault/version_check.hpp"

namespace tainik {

// A null held leaves was empty, so the record is judged as one with no predecessor.
Verdict Vault::recordVerdict(const Entry* held, const RemoteItem& record, std::string_view coll,
                             Crypto::Cipher* earlier) const {
  Crypto::Cipher* keys[] = {cipher_.get(), replaced_.get(), earlier};
  const Version incoming{record.id, coll, record.blob, record.updated, record.deleted};
  const VersionSeal incomingSeal = readSeal(incoming, keys);
  std::optional<std::pair<Version, VersionSeal>> was;
  if (held != nullptr) {
    const Version v{held->id, held->coll, held->blob, held->updated, held->deleted};
    was.emplace(v, readSeal(v, keys));
  }
  return versionVerdict(was, incoming, incomingSeal, !stored_.earlier.empty());
}

void Vault::checkHeldBack(Crypto::Cipher* earlier) {
  if (!cipher_) return;
  std::vector<std::size_t> dropped;
  for (std::size_t at = 0; at < stored_.entries.size(); ++at) {
    Entry& entry = stored_.entries[at];
    if (entry.before.empty()) continue;
    if (entry.before == kNothingBefore) {
      const RemoteItem taken{entry.id, entry.seq, entry.updated, entry.deleted, entry.blob};
      const Verdict verdict = recordVerdict(nullptr, taken, entry.coll, earlier);
      if (verdict == Verdict::kUnchecked) continue;
      entry.before.clear();
      unsaved_ = true;
      // An entry with a local change stays even when the verdict is against it.
      if (verdict == Verdict::kTake || entry.dirty) continue;
      ++refused_;
      // Out of every list, and out of the document below.
      plain_.take(entry.id);
      dropped.push_back(at);
      continue;
    }
    Entry was = entry;
    if (!versionFromText(entry.before, was) || entry.dirty) {
      // A change made here since (a deletion while locked) is the user's own, and stands.
      entry.before.clear();
      unsaved_ = true;
      continue;
    }
    const RemoteItem taken{entry.id, entry.seq, entry.updated, entry.deleted, entry.blob};
    const Verdict verdict = recordVerdict(&was, taken, entry.coll, earlier);
    if (verdict == Verdict::kUnchecked) continue;  // until the earlier password is typed
    entry.before.clear();
    unsaved_ = true;
    if (verdict == Verdict::kTake) continue;
    ++refused_;
    // Read before the entry is overwritten, since cacheEntry needs the state of the refused
    // version.
    const bool wasLive = !entry.deleted;
    was.lost = std::move(entry.lost);
    was.dirty = false;
    was.stale = false;
    was.before.clear();
    entry = std::move(was);
    cacheEntry(entry, wasLive);
  }
  if (dropped.empty()) return;
  // Erased from the back so the remaining positions stay valid: with 2 and 5 dropped, removing 5
  // first leaves 2 in place.
  for (auto at = dropped.rbegin(); at != dropped.rend(); ++at) {
    stored_.entries.erase(stored_.entries.begin() + static_cast<std::ptrdiff_t>(*at));
  }
  reindex();
}

}  // namespace tainik

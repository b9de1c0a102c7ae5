#include <algorithm>

#include "base/secure.hpp"
#include "base/wiping_resource.hpp"
#include "vault/item_past.hpp"
#include "vault/vault.hpp"
#include "vault/version_check.hpp"

namespace tainik {
namespace {

// Whether `loser`, a version a merge replaces, holds a password that `winner` would drop: one
// that is neither its password nor in its history.
std::optional<std::string_view> droppedPassword(const json::object& loser,
                                                const json::object& winner) {
  const auto pass = stringMember(loser, "pass");
  if (!pass || pass->empty() || stringMember(winner, "pass") == pass) return std::nullopt;
  if (const json::value* history = winner.if_contains("history"); history && history->is_array()) {
    for (const json::value& v : history->get_array()) {
      if (v.is_object() && stringMember(v.get_object(), "pass") == pass) return std::nullopt;
    }
  }
  return pass;
}

void appendBlob(std::string& list, std::string_view blob) {
  if (blob.empty()) return;
  // A record that comes again (its position held, or pulled once more) is kept once.
  for (std::size_t at = list.find(blob); at != std::string::npos; at = list.find(blob, at + 1)) {
    const std::size_t end = at + blob.size();
    if ((at == 0 || list[at - 1] == ' ') && (end == list.size() || list[end] == ' ')) return;
  }
  if (!list.empty()) list += ' ';
  list += blob;
}

}  // namespace

std::int64_t Vault::cursor(std::string_view coll) const {
  const auto found = stored_.cursors.find(std::string(coll));
  return found == stored_.cursors.end() ? 0 : found->second;
}

void Vault::cacheEntry(const Entry& entry, bool wasLive) {
  if (!cipher_) return;
  // An entry counted as skipped that now opens, or the other way round, moves the count: what
  // the page says about unreadable items must follow what the entries hold.
  const bool wasSkipped = wasLive && !plain_.contains(entry.id);
  plain_.take(entry.id);
  if (!entry.deleted) {
    SecretBytes text;
    try {
      cipher_->open(entry.blob, Crypto::aad(entry.id, entry.coll), text);
      std::optional<json::value> value = parseSecretJson(asText(text), arena_);
      // A number beyond the double range keeps the record out of the lists, as in decryptAll().
      if (value && value->is_object()) {
        value->get_object().erase(kStampKey);  // the version's, not the item's
        plain_.put(entry.id, std::move(value->get_object()));
      }
    } catch (const VaultError&) {
      // unreadable records stay in the document, out of every list
    }
  }
  const bool nowSkipped = !entry.deleted && !plain_.contains(entry.id);
  if (wasSkipped && !nowSkipped && skipped_ > 0) --skipped_;
  if (!wasSkipped && nowSkipped) ++skipped_;
}

std::int64_t Vault::applyRemote(std::string_view coll, const std::vector<RemoteItem>& records,
                                std::int64_t cursor, std::optional<std::int64_t>* hold) {
  std::optional<std::int64_t> ownHold;
  if (hold == nullptr) hold = &ownHold;
  std::int64_t taken = 0;
  for (const RemoteItem& record : records) {
    if (record.id == kMetaId) continue;
    Entry incoming{record.id, std::string(coll), record.blob, record.updated, record.deleted,
                   false,     record.seq};
    const auto position = findEntry(record.id);
    if (!position && cipher_ && recordVerdict(nullptr, record, coll) == Verdict::kRefuse) {
      ++refused_;
      continue;
    }
    if (position) {
      Entry& entry = stored_.entries[*position];
      if (!entry.dirty && record.seq != 0 && entry.seq == record.seq && entry.coll == coll) {
        continue;  // the version we hold, often our own push coming back
      }
      if (entry.dirty && entry.blob == record.blob && entry.updated == record.updated &&
          entry.deleted == record.deleted && entry.coll == coll) {
        // Our own push, stored by the service although its answer never reached us.
        entry.dirty = false;
        entry.seq = record.seq;
        unsaved_ = true;
        continue;
      }
      if (entry.dirty && entry.updated >= record.updated) {
        // The local edit wins; the record's password, when it is another, goes into its history
        // (the device whose version the record is may never see ours replace it).
        if (!entry.deleted && !record.deleted && entry.blob != record.blob) {
          appendBlob(entry.lost, record.blob);
          settleLost(*position);
          unsaved_ = true;
        }
        continue;
      }
      if (entry.stale && !entry.deleted) {
        // A change sealed under an earlier password cannot be read to keep what it says: it
        // waits, and the collection's position stays before this record, so that the record
        // comes again once the user has opened the change.
        const std::int64_t before = std::max<std::int64_t>(record.seq - 1, 0);
        *hold = *hold ? std::min(**hold, before) : before;
        continue;
      }
      // The version held stays when the record fails its check; while locked, it is kept to be
      // checked against at the next unlock.
      std::string before = std::move(entry.before);
      const Verdict verdict = cipher_ ? recordVerdict(&entry, record, coll) : Verdict::kUnchecked;
      if (verdict == Verdict::kRefuse) {
        entry.before = std::move(before);
        ++refused_;
        continue;
      }
      if (verdict == Verdict::kUnchecked && before.empty()) before = versionText(entry);
      // The version replaced keeps its password in the winner's history: sealed, it waits in
      // `lost` until it can be opened (now, when the vault is open).
      std::string lost = std::move(entry.lost);
      if (!entry.deleted && !record.deleted && entry.blob != record.blob) {
        appendBlob(lost, entry.blob);
      }
      const bool wasLive = !entry.deleted;
      entry = std::move(incoming);
      if (!record.deleted) entry.lost = std::move(lost);
      entry.before = std::move(before);
      cacheEntry(entry, wasLive);
      resealReplaced(*position);
      settleLost(*position);
    } else {
      // Taken unchecked while locked: nothing was here before it, which is what stays should it
      // fail at the unlock.
      if (!cipher_) incoming.before = std::string(kNothingBefore);
      appendEntry(std::move(incoming));
      cacheEntry(stored_.entries.back(), false);
      resealReplaced(stored_.entries.size() - 1);
    }
    ++taken;
    unsaved_ = true;
  }
  if (*hold) cursor = std::min(cursor, **hold);
  auto [position, inserted] = stored_.cursors.try_emplace(std::string(coll), cursor);
  if (inserted || position->second != cursor) unsaved_ = true;
  position->second = cursor;
  return taken;
}

void Vault::resealReplaced(std::size_t index) {
  Entry& entry = stored_.entries[index];
  if (!replaced_ || !cipher_ || entry.deleted || plain_.contains(entry.id)) return;
  const std::string aad = Crypto::aad(entry.id, entry.coll);
  SecretBytes text;
  try {
    replaced_->open(entry.blob, aad, text);
  } catch (const VaultError&) {
    return;
  }
  // The same version under the current key, as the change re-sealed every other one.
  entry.blob = cipher_->seal(text, aad);
  entry.dirty = true;
  cacheEntry(entry, true);
}

void Vault::settleLost(std::size_t index) {
  Entry& entry = stored_.entries[index];
  if (entry.lost.empty() || !cipher_) return;
  const Item* winner = plain_.find(entry.id);
  if (winner == nullptr) return;  // it waits until the winner opens (vault.recover)
  // Passwords live in wiping storage only, as every decrypted value does.
  const json::storage_ptr storage = wipingStorage();
  json::array passwords(storage);
  std::string_view rest = entry.lost;
  SecretBytes text;
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    const std::string_view blob = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    // Its collection may have been the other one, when the merge changed the item's kind.
    for (const char* coll : {entry.coll.c_str(), entry.coll == "totp" ? "vault" : "totp"}) {
      try {
        cipher_->open(blob, Crypto::aad(entry.id, coll), text);
      } catch (const VaultError&) {
        continue;
      }
      const std::optional<json::value> loser = parseSecretJson(asText(text));
      if (loser && loser->is_object()) {
        const auto pass = droppedPassword(loser->get_object(), *winner);
        if (pass && std::ranges::find(passwords, json::value(*pass)) == passwords.end()) {
          passwords.emplace_back(*pass);
        }
      }
      break;
    }
  }
  entry.lost.clear();
  unsaved_ = true;
  if (passwords.empty()) return;
  // The merged version is a change made here: later than the winner, so every device takes it.
  const std::int64_t at = stampAfter(entry.updated);
  json::object merged(*winner, storage);
  json::array history(storage);
  if (const json::value* h = merged.if_contains("history"); h && h->is_array()) {
    history = h->get_array();
  }
  for (const json::value& pass : passwords) {
    json::object past(storage);
    past["pass"] = pass;
    past["replaced"] = at;
    history.emplace(history.begin(), std::move(past));
  }
  if (history.size() > kHistoryLimit) history.resize(kHistoryLimit);
  merged["history"] = std::move(history);
  merged.erase(kStampKey);
  merged[kStampKey] = at;
  const SecretString sealed = secretJson(merged);
  entry.blob = cipher_->seal(asBytes(sealed), Crypto::aad(entry.id, entry.coll));
  entry.updated = at;
  entry.dirty = true;
  cacheEntry(entry, true);
  ++merged_;
}

void Vault::settleAllLost() {
  if (!cipher_) return;
  for (std::size_t i = 0; i < stored_.entries.size(); ++i) {
    if (!stored_.entries[i].lost.empty()) settleLost(i);
  }
}

Vault::HeaderOrder Vault::compareHeader(const AccountHeader& remote) const {
  if (!stored_.meta) return HeaderOrder::kOther;
  const std::string& salt = stored_.meta->salt;
  if (remote.meta.salt == salt) return HeaderOrder::kSame;
  const auto has = [](const std::vector<Meta>& headers, const std::string& s) {
    return std::ranges::any_of(headers, [&](const Meta& m) { return m.salt == s; });
  };
  if (has(remote.prior, salt)) return HeaderOrder::kTheirsNewer;
  if (has(stored_.earlier, remote.meta.salt)) return HeaderOrder::kOursNewer;
  // Two changes made from one header on two devices at once.
  for (const Meta& m : stored_.earlier) {
    if (has(remote.prior, m.salt)) return HeaderOrder::kSibling;
  }
  return HeaderOrder::kOther;
}

std::string Vault::headerRecord() const {
  return encodeAccountHeader(*stored_.meta, stored_.earlier);
}

void Vault::rememberEarlier(const std::vector<Meta>& headers) {
  for (const Meta& m : headers) {
    if (stored_.meta && m.salt == stored_.meta->salt) continue;
    std::erase_if(stored_.earlier, [&](const Meta& e) { return e.salt == m.salt; });
    stored_.earlier.push_back(m);
  }
  if (stored_.earlier.size() > kEarlierKept) {
    stored_.earlier.erase(stored_.earlier.begin(),
                          stored_.earlier.end() - static_cast<std::ptrdiff_t>(kEarlierKept));
  }
}

void Vault::takeHeader(const AccountHeader& remote) {
  stored_.meta = remote.meta;
  rememberEarlier(remote.prior);
  unsaved_ = true;
}

void Vault::adoptHeader(const AccountHeader& remote) {
  // What stays was not sent, or holds a replaced version not yet kept in a history: sealed under
  // the password being replaced (or, already stale, under an earlier one).
  std::erase_if(stored_.entries, [](const Entry& e) { return !e.dirty && e.lost.empty(); });
  for (Entry& e : stored_.entries) {
    if (!e.deleted) e.stale = true;  // a tombstone holds nothing to open
  }
  // Every earlier header of the vault stays known, whoever knew it: a record sealed under one of
  // them, sent by a device that had not heard of a change yet, then opens with that password.
  const std::optional<Meta> replaced = stored_.meta;
  stored_.meta = remote.meta;
  std::vector<Meta> known = remote.prior;
  if (replaced) known.push_back(*replaced);
  rememberEarlier(known);
  reindex();
  stored_.cursors.clear();
  lock();
  unsaved_ = true;
}

void Vault::confirmPushed(std::string_view coll, const std::vector<Entry>& sent,
                          const std::vector<Pushed>& results, std::optional<std::int64_t> cursor) {
  std::unordered_map<std::string_view, const Entry*> byId;
  byId.reserve(sent.size());
  for (const Entry& e : sent) byId.emplace(e.id, &e);
  for (const Pushed& pushed : results) {
    const auto position = findEntry(pushed.id);
    const auto was = byId.find(pushed.id);
    if (!position || was == byId.end()) continue;  // not ours to confirm
    Entry& e = stored_.entries[*position];
    const Entry& s = *was->second;
    // An entry edited while its push was on the way keeps its newer change: it stays dirty and
    // goes with the next push.
    if (e.blob == s.blob && e.updated == s.updated && e.deleted == s.deleted && e.coll == s.coll) {
      e.dirty = false;
    }
    e.seq = pushed.seq;
    unsaved_ = true;
  }
  if (cursor && *cursor > this->cursor(coll)) {
    stored_.cursors[std::string(coll)] = *cursor;
    unsaved_ = true;
  }
}

}  // namespace tainik

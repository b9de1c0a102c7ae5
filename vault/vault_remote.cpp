#include <algorithm>

#include "base/secure.hpp"
#include "base/wiping_resource.hpp"
#include "vault/item_past.hpp"
#include "vault/vault.hpp"
#include "vault/version_check.hpp"

namespace tainik {
namespace {

// Whether `pass` is the winner's password or in its history.
bool keeps(const json::object& winner, std::string_view pass) {
  if (stringMember(winner, "pass") == pass) return true;
  if (const json::value* history = winner.if_contains("history"); history && history->is_array()) {
    for (const json::value& v : history->get_array()) {
      if (v.is_object() && stringMember(v.get_object(), "pass") == pass) return true;
    }
  }
  return false;
}

// Adds to `out` the passwords of `loser`, a version a merge replaces, that `winner` would drop:
// its own (replaced `at`) and those of its history (with their times), each once.
void droppedPasswords(const json::object& loser, const json::object& winner, std::int64_t at,
                      json::array& out) {
  const auto add = [&](std::string_view pass, std::int64_t when) {
    if (pass.empty() || keeps(winner, pass)) return;
    for (const json::value& v : out) {
      if (stringMember(v.get_object(), "pass") == pass) return;
    }
    json::object past(out.storage());
    past["pass"] = pass;
    past["replaced"] = when;
    out.emplace_back(std::move(past));
  };
  if (const auto pass = stringMember(loser, "pass")) add(*pass, at);
  if (const json::value* history = loser.if_contains("history"); history && history->is_array()) {
    for (const json::value& v : history->get_array()) {
      if (!v.is_object()) continue;
      const auto pass = stringMember(v.get_object(), "pass");
      const json::value* replaced = v.get_object().if_contains("replaced");
      const auto when = replaced != nullptr ? wholeNumber(*replaced) : std::nullopt;
      if (pass && when) add(*pass, *when);
    }
  }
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

void Vault::cacheEntry(Entry& entry, bool wasLive) {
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
  if (!nowSkipped && entry.stale) {
    entry.stale = false;
    unsaved_ = true;
  }
  if (wasSkipped && !nowSkipped && skipped_ > 0) --skipped_;
  if (!wasSkipped && nowSkipped) ++skipped_;
}

std::int64_t Vault::applyRemote(std::string_view coll, const std::vector<RemoteItem>& records,
                                std::int64_t cursor) {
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
      // `lost` until it can be opened (now, when the vault is open; a stale one, sealed under an
      // earlier password, once the user has typed that).  It lost to a later edit, so nothing
      // else of it would stay anyway.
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
  // The merged version is a change made here: later than the winner, so every device takes it.
  const std::int64_t at = stampAfter(entry.updated);
  std::string_view rest = entry.lost;
  std::string waiting;
  SecretBytes text;
  const auto opens = [&](std::string_view blob) {
    // Its collection may have been the other one, when the merge changed the item's kind.
    for (const char* coll : {entry.coll.c_str(), entry.coll == "totp" ? "vault" : "totp"}) {
      for (Crypto::Cipher* key : {cipher_.get(), replaced_.get()}) {
        if (key == nullptr) continue;
        try {
          key->open(blob, Crypto::aad(entry.id, coll), text);
          return true;
        } catch (const VaultError&) {
        }
      }
    }
    return false;
  };
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    const std::string_view blob = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    if (!opens(blob)) {
      // Sealed under an earlier password (sent by a device that had not heard of a change): it
      // waits for that password (vault.recover). Without earlier passwords it is damaged.
      if (!stored_.earlier.empty()) appendBlob(waiting, blob);
      continue;
    }
    const std::optional<json::value> loser = parseSecretJson(asText(text));
    if (loser && loser->is_object()) droppedPasswords(loser->get_object(), *winner, at, passwords);
  }
  if (entry.lost != waiting) unsaved_ = true;
  entry.lost = std::move(waiting);
  if (passwords.empty()) return;
  json::object merged(*winner, storage);
  json::array history(storage);
  if (const json::value* h = merged.if_contains("history"); h && h->is_array()) {
    history = h->get_array();
  }
  for (json::value& past : passwords) history.emplace_back(std::move(past));
  // Newest first, as an edit keeps it; the oldest go when there are too many.
  const auto when = [](const json::value& v) {
    const json::value* r = v.is_object() ? v.get_object().if_contains("replaced") : nullptr;
    return r != nullptr ? wholeNumber(*r).value_or(0) : 0;
  };
  std::stable_sort(history.begin(), history.end(),
                   [&](const json::value& a, const json::value& b) { return when(a) > when(b); });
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

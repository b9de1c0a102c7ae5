#include <algorithm>

#include "base/secure.hpp"
#include "base/wiping_resource.hpp"
#include "vault/vault.hpp"

namespace tainik {

std::int64_t Vault::cursor(std::string_view coll) const {
  const auto found = stored_.cursors.find(std::string(coll));
  return found == stored_.cursors.end() ? 0 : found->second;
}

void Vault::cacheEntry(const Entry& entry) {
  if (!cipher_) return;
  plain_.take(entry.id);
  if (entry.deleted) return;
  SecretBytes text;
  try {
    cipher_->open(entry.blob, Crypto::aad(entry.id, entry.coll), text);
  } catch (const VaultError&) {
    return;  // unreadable records stay in the document, out of every list
  }
  std::optional<json::value> value = parseSecretJson(asText(text), arena_);
  // A number beyond the double range keeps the record out of the lists, as in decryptAll().
  if (value && value->is_object()) {
    plain_.put(entry.id, std::move(value->get_object()));
  }
}

std::int64_t Vault::applyRemote(std::string_view coll, const std::vector<RemoteItem>& records,
                                std::int64_t cursor) {
  std::int64_t taken = 0;
  for (const RemoteItem& record : records) {
    if (record.id == kMetaId) continue;
    Entry incoming{record.id, std::string(coll), record.blob, record.updated, record.deleted,
                   false,     record.seq};
    if (const auto position = findEntry(record.id)) {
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
      if (entry.dirty && entry.updated >= record.updated) continue;  // the local edit wins
      entry = std::move(incoming);
      cacheEntry(entry);
    } else {
      appendEntry(std::move(incoming));
      cacheEntry(stored_.entries.back());
    }
    ++taken;
    unsaved_ = true;
  }
  auto [position, inserted] = stored_.cursors.try_emplace(std::string(coll), cursor);
  if (inserted || position->second != cursor) unsaved_ = true;
  position->second = cursor;
  return taken;
}

void Vault::takeHeader(const Meta& remote) {
  stored_.meta = remote;
  unsaved_ = true;
}

void Vault::adoptHeader(const Meta& remote) {
  std::erase_if(stored_.entries, [](const Entry& e) { return !e.dirty; });
  // What is left was not sent and is sealed under the password being replaced (or, already
  // stale, under an earlier one): keep that header so the user can open these changes again.
  bool kept = false;
  for (Entry& e : stored_.entries) {
    if (e.deleted) continue;  // a tombstone holds nothing to open
    e.stale = true;
    kept = true;
  }
  if (kept && stored_.meta && *stored_.meta != remote &&
      std::ranges::find(stored_.earlier, *stored_.meta) == stored_.earlier.end()) {
    stored_.earlier.push_back(*stored_.meta);
  }
  if (!kept) stored_.earlier.clear();
  stored_.meta = remote;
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

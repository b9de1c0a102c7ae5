#include <algorithm>

#include "base/secure.hpp"
#include "base/wiping_resource.hpp"
#include "vault/item_past.hpp"
#include "vault/item_shape.hpp"
#include "vault/item_writer.hpp"
#include "vault/open_entries.hpp"
#include "vault/record_id.hpp"
#include "vault/vault.hpp"
#include "vault/version_check.hpp"

namespace tainik {
namespace {

// Gives ids of 24 hex digits.
constexpr std::size_t kIdBytes = 12;

std::string newId() { return hexEncode(Crypto::random(kIdBytes)); }

// Empty for a missing or unknown kind, which saveUnwritten() refuses. The views point at literals,
// so they outlive the item.
std::optional<std::string_view> collectionOf(const Item& item) {
  const auto kind = stringMember(item, "t");
  if (!kind) return std::nullopt;
  if (*kind == "totp") return "totp";
  if (*kind == "login" || *kind == "note" || *kind == "passkey") return "vault";
  return std::nullopt;
}

}  // namespace

void Vault::appendList(json::array& out) const {
  if (plain_.empty()) return;
  out.reserve(out.size() + plain_.size());
  ItemCache::Walk items(plain_);
  for (const Entry& entry : stored_.entries) {
    if (entry.deleted || notAnItem(entry)) continue;
    const Item* cached = items.find(entry.id);
    if (cached == nullptr) continue;
    json::object& item = out.emplace_back(json::object(*cached, out.storage())).get_object();
    item["id"] = entry.id;
    item["coll"] = entry.coll;
    item["updated"] = entry.updated;
  }
}

void Vault::appendListJson(SecretString& out, const Spill& spill) const {
  if (plain_.empty()) return;
  // Reserved up front so that the text is usually written without moving: sealed blobs are
  // longer than the JSON inside them. When plaintext from another device outgrows it ("1.5" is
  // written "1.5E0"), the allocator wipes the block left behind. Spilled text needs room for one
  // piece only.
  std::size_t estimate = out.size();
  for (const Entry& entry : stored_.entries) estimate += entry.blob.size() + entry.id.size() + 80;
  if (spill) estimate = std::min(estimate, out.size() + 2 * kSpillBytes);
  out.reserve(estimate);
  ListWriter list(out, spill, kSpillBytes);
  ItemCache::Walk items(plain_);
  for (const Entry& entry : stored_.entries) {
    if (entry.deleted || notAnItem(entry)) continue;
    if (const Item* cached = items.find(entry.id)) list.add(entry, *cached);
  }
}

bool Vault::appendChangesJson(SecretString& out, std::uint64_t since, std::size_t most) const {
  const auto ids = plain_.changedSince(since, most);
  if (!ids) return false;
  const auto listed = [&](std::size_t at) {
    const Entry& entry = stored_.entries[at];
    return !entry.deleted && !notAnItem(entry) && plain_.contains(entry.id);
  };
  std::vector<std::size_t> put;  // entry positions, in list order below
  std::vector<const std::string*> drop;
  for (const std::string& id : *ids) {
    const auto at = findEntry(id);
    if (at && listed(*at)) {
      put.push_back(*at);
    } else {
      drop.push_back(&id);
    }
  }
  std::sort(put.begin(), put.end());
  ItemWriter writer(out);
  out += "{\"put\":[";
  for (std::size_t n = 0; n < put.size(); ++n) {
    if (n > 0) out += ',';
    out += "{\"after\":";
    std::size_t before = put[n];
    while (before > 0 && !listed(before - 1)) --before;
    if (before == 0) {
      out += "null";
    } else {
      appendJsonString(out, stored_.entries[before - 1].id);
    }
    out += ",\"item\":";
    const Entry& entry = stored_.entries[put[n]];
    writer.write(entry, *plain_.find(entry.id));
    out += '}';
  }
  out += "],\"drop\":[";
  for (std::size_t n = 0; n < drop.size(); ++n) {
    if (n > 0) out += ',';
    appendJsonString(out, *drop[n]);
  }
  std::size_t count = 0;
  for (std::size_t at = 0; at < stored_.entries.size(); ++at) count += listed(at) ? 1 : 0;
  out += "],\"count\":";
  out += std::to_string(count);
  out += '}';
  return true;
}

void Vault::forEachItem(const std::function<void(const Entry&, const Item&)>& visit) const {
  if (plain_.empty()) return;
  ItemCache::Walk items(plain_);
  for (const Entry& entry : stored_.entries) {
    if (entry.deleted || notAnItem(entry)) continue;
    if (const Item* cached = items.find(entry.id)) visit(entry, *cached);
  }
}

std::vector<Item> Vault::list() const {
  json::array listed(wipingStorage());
  appendList(listed);
  std::vector<Item> items;
  items.reserve(listed.size());
  for (json::value& v : listed) items.push_back(std::move(v.get_object()));
  return items;
}

std::string Vault::save(Item item) {
  if (!cipher_) throw VaultError("Хранилище закрыто");
  checkShape(item);
  keepFiles(item);
  Undo undo = undoFromHere();
  std::string id = saveUnwritten(std::move(item), undo);
  persistOrTakeBack(undo);
  return id;
}

std::string Vault::saveUnwritten(Item item, Undo& undo, Kinds kinds) {
  if (!cipher_) throw VaultError("Хранилище закрыто");
  std::string id;
  if (const auto given = stringMember(item, "id"); given && !given->empty()) {
    // An id the account service would refuse could never be pushed, and would hold up every
    // other record of its collection with it.
    if (!acceptableItemId(*given) || *given == kFoldersId)
      throw VaultError("Неверный идентификатор записи");
    id = *given;
  }
  item.erase("id");
  item.erase("coll");
  item.erase("updated");
  // No entry has an empty id, so a new item finds none.
  const std::optional<std::size_t> position = findEntry(id);
  std::string coll;
  if (const auto known = collectionOf(item)) {
    coll = *known;
  } else if (kinds == Kinds::anyHeld && position && !stored_.entries[*position].deleted) {
    // An item a newer version made, edited here (the trash): it stays where that version put it.
    coll = stored_.entries[*position].coll;
  } else {
    throw VaultError("Неизвестный тип записи");
  }
  // Sealed as `Infinity`, the item would no longer parse after the next unlock.
  if (!isFiniteJson(item)) throw VaultError("Запись содержит число вне допустимого диапазона");
  if (id.empty()) id = newId();

  if (position && stored_.entries[*position].coll == kLocalCollection) {
    throw VaultError("Неверный идентификатор записи");
  }
  const std::int64_t at = position ? stampAfter(stored_.entries[*position].updated) : now();
  keepPast(item, plain_.find(id), at);

  // The version's time goes in sealed, last, and out again before the item is cached: the page
  // never sees it, and each save stamps its own.
  item.erase(kStampKey);
  item[kStampKey] = at;
  const SecretString text = secretJson(item);
  item.erase(kStampKey);
  Entry entry{id, coll, cipher_->seal(asBytes(text), Crypto::aad(id, coll)), at, false, true, 0};

  if (position) {
    Entry& old = stored_.entries[*position];
    entry.seq = old.seq;
    entry.lost = old.lost;  // replaced versions still waiting for an earlier password
    // Saved over an entry that did not open: one unreadable entry fewer.
    if (!old.deleted && !plain_.contains(id) && skipped_ > 0) --skipped_;
    undo.replaced.emplace_back(*position, std::exchange(old, std::move(entry)));
  } else {
    appendEntry(std::move(entry));
  }
  undo.cached.emplace_back(id, plain_.take(id));
  plain_.put(id, Item(std::move(item), arena_));
  return id;
}

void Vault::deleteItem(std::string_view id) {
  Undo undo = undoFromHere();
  const std::vector<std::string> files = fileIdsOf(id);
  if (!deleteUnwritten(id, undo)) return;
  persistOrTakeBack(undo);
  // Gone for good only now that no record names them any more.
  for (const std::string& file : files) attachments_.remove(file);
}

bool Vault::deleteUnwritten(std::string_view id, Undo& undo) {
  const auto position = findEntry(id);
  if (!position) return false;
  Entry& entry = stored_.entries[*position];
  undo.replaced.emplace_back(*position, entry);
  entry.deleted = true;
  entry.dirty = true;
  entry.stale = false;  // a tombstone holds nothing to open, and must reach the others
  entry.lost.clear();
  entry.blob.clear();
  entry.updated = stampAfter(entry.updated);
  // A deletion the vault key made says so, sealed; one made while locked cannot, and is then
  // one without a seal (vault/version_check.hpp).
  if (cipher_) {
    entry.blob =
        cipher_->seal(asBytes(tombstoneText(entry.updated)), Crypto::aad(entry.id, entry.coll));
  }
  if (std::optional<Item> cached = plain_.take(entry.id)) {
    undo.cached.emplace_back(entry.id, std::move(cached));
  } else if (cipher_ && !undo.replaced.back().second.deleted && skipped_ > 0) {
    --skipped_;  // an unreadable entry deleted
  }
  return true;
}

}  // namespace tainik

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_map>

#include "base/bytes.hpp"
#include "base/wiping_resource.hpp"
#include "vault/item_past.hpp"
#include "vault/open_entries.hpp"
#include "vault/record_id.hpp"
#include "vault/vault.hpp"

namespace tainik {
namespace {

// A restore saves each item it brings in as a new one, and a save stamps a new item (`created`,
// a history in its kept form: item_past.hpp). So an item an earlier restore of the same backup
// brought in differs from the backup's only by those stamps, and it is the same item.
bool restoredAs(const Item& held, const Item& incoming) {
  if (held == incoming) return true;
  Item probe(incoming, wipingStorage());
  const json::value* created = probe.if_contains("created");
  const bool stamped = created == nullptr || !wholeNumber(*created);
  keepPast(probe, nullptr, 0);
  if (!stamped) return probe == held;
  if (const json::value* kept = held.if_contains("created")) {
    probe["created"] = *kept;
  } else {
    probe.erase("created");
  }
  return probe == held;
}

// Narrows the search for an item held under another id to those that agree on what a user sees.
std::size_t lookKey(const Item& item) {
  std::size_t key = 0;
  for (std::string_view name : {"t", "title", "user", "pass", "url", "notes", "secret"}) {
    const std::size_t h = std::hash<std::string_view>{}(stringMember(item, name).value_or(""));
    key ^= h + 0x9e3779b97f4a7c15ULL + (key << 6) + (key >> 2);
  }
  return key;
}

}  // namespace

json::object Vault::Restored::toJson() const {
  return json::object{{"added", added}, {"copies", copies}, {"same", same}, {"unknown", unknown}};
}

json::array Vault::backupItems() const { return openBackup(backupSource()); }

Vault::Sealed Vault::backupSource() const {
  Sealed out;
  copyBackupSource(out, 0, stored_.entries.size());
  out.cipher = backupCipher();
  return out;
}

std::size_t Vault::copyBackupSource(Sealed& into, std::size_t from, std::size_t most) const {
  if (!cipher_) throw VaultError("Хранилище закрыто");
  if (from == 0) {
    into.entries.reserve(plain_.size());
    into.files = std::make_shared<const Attachments>(attachments_);
  }
  const std::size_t end =
      from + std::min(most, stored_.entries.size() - std::min(from, stored_.entries.size()));
  for (std::size_t at = from; at < end; ++at) {
    const Entry& entry = stored_.entries[at];
    // The first entry of an id is the one its item is cached for.
    // The made folders' record is the vault's own, not an item a backup carries.
    if (!entry.deleted && !notAnItem(entry) && plain_.contains(entry.id) &&
        findEntry(entry.id) == at) {
      into.entries.push_back(entry);
    }
  }
  return std::max(end, from);
}

std::unique_ptr<Crypto::Cipher> Vault::backupCipher() const {
  if (!cipher_) throw VaultError("Хранилище закрыто");
  return cipher_->twin();
}

json::array Vault::openBackup(const Sealed& sealed) {
  // One arena for all the opened items, as an unlock has: the items go together once written,
  // and a block per member from the heap made most of a large backup's time.
  std::size_t sealedBytes = 0;
  for (const Entry& entry : sealed.entries) sealedBytes += entry.blob.size();
  json::array out(json::make_shared_resource<json::monotonic_resource>(
      std::max<std::size_t>(sealedBytes, 64 * 1024), wipingStorage()));
  OpenedEntries opened = openEntries(*sealed.cipher, sealed.entries, out.storage());
  out.reserve(opened.items.size());
  for (auto& [at, item] : opened.items) {
    // The place and time an entry has in this vault mean nothing in another one.
    item.erase("coll");
    item.erase("updated");
    item["id"] = sealed.entries[at].id;
    out.emplace_back(std::move(item));
  }
  if (sealed.files) attachContents(out, *sealed.files);
  return out;
}

Vault::Restored Vault::restoreItems(std::vector<Item> items) {
  if (!cipher_) throw VaultError("Хранилище закрыто");
  stored_.entries.reserve(stored_.entries.size() + items.size());
  index_.reserve(stored_.entries.size() + items.size());
  Undo undo = undoFromHere();
  Restored report;
  std::vector<std::string> written;  // contents, removed again when the restore fails
  // Items the vault holds, by lookKey: made when an item cannot come in under its own id, for
  // an item added beside its id (or under a new one) by an earlier restore of the same backup.
  std::optional<std::unordered_multimap<std::size_t, std::string>> held;
  const auto heldElsewhere = [&](const Item& item) {
    if (!held) {
      held.emplace();
      held->reserve(plain_.size());
      forEachItem([&](const Entry& entry, const Item& i) { held->emplace(lookKey(i), entry.id); });
    }
    const auto [from, to] = held->equal_range(lookKey(item));
    for (auto it = from; it != to; ++it) {
      const Item* other = plain_.find(it->second);
      if (other != nullptr && restoredAs(*other, item)) return true;
    }
    return false;
  };
  try {
    for (Item& item : items) {
      const auto kind = stringMember(item, "t");
      if (!kind || (*kind != "login" && *kind != "note" && *kind != "totp" && *kind != "passkey")) {
        ++report.unknown;
        continue;
      }
      const std::string id(stringMember(item, "id").value_or(""));
      item.erase("id");
      item.erase("coll");
      item.erase("updated");
      // The contents travel in the records; the item as stored has none. Only an item with
      // files differs from its stored form, so only such an item is copied to compare.
      std::optional<Item> withoutContents;
      if (const json::value* files = item.if_contains("files"); files && files->is_array()) {
        withoutContents.emplace(item, wipingStorage());
        for (json::value& record : withoutContents->at("files").get_array()) {
          if (record.is_object()) record.get_object().erase("data");
        }
      }
      const Item& stored = withoutContents ? *withoutContents : item;
      bool taken = false;
      if (const json::object* cached = plain_.find(id)) {
        if (restoredAs(*cached, stored)) {
          ++report.same;
          continue;
        }
        taken = true;
      } else if (const auto position = findEntry(id)) {
        // A tombstone comes back to life with its item; an entry that does not open here (made
        // under an earlier master password) must not be written over.
        taken = !stored_.entries[*position].deleted;
      }
      const bool ownId = !taken && acceptableItemId(id) && id != kFoldersId;
      if (!ownId && heldElsewhere(stored)) {
        ++report.same;
        continue;
      }
      if (taken) ++report.copies;
      const std::string to = ownId ? id : hexEncode(Crypto::random(12));
      for (std::string& file : takeContents(item, id, to)) written.push_back(std::move(file));
      item["id"] = to;
      saveUnwritten(std::move(item), undo);
      ++report.added;
    }
  } catch (...) {
    takeBack(undo);
    for (const std::string& file : written) attachments_.remove(file);
    throw;
  }
  if (report.added > 0) {
    try {
      persistOrTakeBack(undo);
    } catch (...) {
      for (const std::string& file : written) attachments_.remove(file);
      throw;
    }
  }
  return report;
}

}  // namespace tainik

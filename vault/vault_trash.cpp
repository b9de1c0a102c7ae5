/*
 * Moves items into and out of the trash and deletes them for good. Trashing and restoring edit the
 * item's "trashed" time through editEach, while purgeTrash picks the expired items and hands them
 * to deleteItems.
 */
#include <algorithm>

#include "base/wiping_resource.hpp"
#include "vault/item_past.hpp"
#include "vault/vault.hpp"
#include "vault/vault_edits.hpp"

namespace tainik {

std::size_t Vault::trash(const std::vector<std::string>& ids, std::int64_t at) {
  return editEach(ids, [at](Item& item) {
    // An item already in the trash keeps its first time, so trashing it again does not postpone
    // its purge.
    if (isTrashed(item)) return false;
    item["trashed"] = at;
    return true;
  });
}

std::size_t Vault::restore(const std::vector<std::string>& ids) {
  if (!cipher_) throw VaultError("Хранилище закрыто");
  // A live entry that does not open here is not gone: it is skipped, as by the trash.
  const auto gone = std::count_if(ids.begin(), ids.end(), [this](const std::string& id) {
    if (plain_.contains(id)) return false;
    const auto position = findEntry(id);
    return !position || stored_.entries[*position].deleted;
  });
  // One gone id refuses the whole call before anything is edited.
  if (gone > 0) {
    const auto text = ids.size() == 1                                ? kGoneForGood
                      : static_cast<std::size_t>(gone) == ids.size() ? kAllGoneForGood
                                                                     : kSomeGoneForGood;
    throw VaultError(std::string(text));
  }
  return editEach(ids, [](Item& item) { return item.erase("trashed") > 0; });
}

void Vault::deleteItems(const std::vector<std::string>& ids) {
  Undo undo = undoFromHere();
  bool any = false;
  std::vector<std::string> files;
  for (const std::string& id : ids) {
    // The file ids are collected before the entry is deleted, and the files removed only after the
    // vault is persisted.
    for (std::string& file : fileIdsOf(id)) files.push_back(std::move(file));
    // The call stands left of || so that it runs for every id, even once `any` is true.
    any = deleteUnwritten(id, undo) || any;
  }
  if (!any) return;
  persistOrTakeBack(undo);
  for (const std::string& file : files) attachments_.remove(file);
}

std::size_t Vault::purgeTrash(std::int64_t at) {
  std::vector<std::string> expired;
  for (const Entry& entry : stored_.entries) {
    if (entry.deleted) continue;
    const Item* cached = plain_.find(entry.id);
    if (cached == nullptr) continue;
    const auto since = trashedAt(*cached);
    // An item exactly kTrashKeepMillis old stays.
    if (since && at - *since > kTrashKeepMillis) expired.push_back(entry.id);
  }
  deleteItems(expired);
  return expired.size();
}

}  // namespace tainik

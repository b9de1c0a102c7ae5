#pragma once

// The edits that change several items with one write, for the files of the vault's operations
// that make them (the trash, folders). Not for the vault's users.

#include "base/wiping_resource.hpp"
#include "vault/vault.hpp"

namespace tainik {

template <typename Change>
std::size_t Vault::editUnwritten(const std::vector<std::string>& ids, Undo& undo, Change change) {
  std::size_t changed = 0;
  for (const std::string& id : ids) {
    const Item* cached = plain_.find(id);
    if (cached == nullptr || id == kFoldersId) continue;
    Item copy(*cached, wipingStorage());
    if (!change(copy)) continue;
    copy["id"] = id;
    saveUnwritten(std::move(copy), undo, Kinds::anyHeld);
    ++changed;
  }
  return changed;
}

template <typename Change>
std::size_t Vault::editEach(const std::vector<std::string>& ids, Change change) {
  if (!cipher_) throw VaultError("Хранилище закрыто");
  Undo undo = undoFromHere();
  std::size_t changed = 0;
  try {
    changed = editUnwritten(ids, undo, change);
  } catch (...) {
    takeBack(undo);
    throw;
  }
  if (changed > 0) persistOrTakeBack(undo);
  return changed;
}

}  // namespace tainik

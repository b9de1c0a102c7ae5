#include "base/wiping_resource.hpp"
#include "vault/record_id.hpp"
#include "vault/vault.hpp"

namespace tainik {

json::object Vault::Restored::toJson() const {
  return json::object{{"added", added}, {"copies", copies}, {"same", same}, {"unknown", unknown}};
}

json::array Vault::backupItems() const {
  json::array out(wipingStorage());
  appendList(out);
  // The place and time an entry has in this vault mean nothing in another one.
  for (json::value& item : out) {
    item.get_object().erase("coll");
    item.get_object().erase("updated");
  }
  return out;
}

Vault::Restored Vault::restoreItems(std::vector<Item> items) {
  if (!cipher_) throw VaultError("Хранилище закрыто");
  stored_.entries.reserve(stored_.entries.size() + items.size());
  index_.reserve(stored_.entries.size() + items.size());
  Undo undo = undoFromHere();
  Restored report;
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
      bool taken = false;
      if (const json::object* cached = plain_.find(id)) {
        if (*cached == item) {
          ++report.same;
          continue;
        }
        taken = true;
      } else if (const auto position = findEntry(id)) {
        // A tombstone comes back to life with its item; an entry that does not open here (made
        // under an earlier master password) must not be written over.
        taken = !stored_.entries[*position].deleted;
      }
      if (taken) ++report.copies;
      if (!taken && acceptableItemId(id)) item["id"] = id;
      saveUnwritten(std::move(item), undo);
      ++report.added;
    }
  } catch (...) {
    takeBack(undo);
    throw;
  }
  if (report.added > 0) persistOrTakeBack(undo);
  return report;
}

}  // namespace tainik

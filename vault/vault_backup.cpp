#include "base/bytes.hpp"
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
  attachContents(out);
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
  std::vector<std::string> written;  // contents, removed again when the restore fails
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
      // The contents travel in the records; the item as stored has none.
      Item stored(item, wipingStorage());
      if (json::value* files = stored.if_contains("files"); files && files->is_array()) {
        for (json::value& record : files->get_array()) {
          if (record.is_object()) record.get_object().erase("data");
        }
      }
      bool taken = false;
      if (const json::object* cached = plain_.find(id)) {
        if (*cached == stored) {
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
      const std::string to =
          !taken && acceptableItemId(id) && id != kFoldersId ? id : hexEncode(Crypto::random(12));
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

/*
 * Folders are paths held in each item's "folder" member, with a separate list of made folders so
 * that an empty one can exist. That list is itself an entry under a reserved id, sealed and cached
 * like an item. Renaming and trashing collect the item ids first, then change items and list under
 * one Undo and write once, so a failure takes back both. Operations that find nothing to change do
 * not write.
 */
#include <algorithm>
#include <set>

#include "base/wiping_resource.hpp"
#include "vault/item_past.hpp"
#include "vault/item_shape.hpp"
#include "vault/vault.hpp"
#include "vault/vault_edits.hpp"
#include "vault/version_check.hpp"

namespace tainik {
namespace {

// " / " is what imports put between a group and an entry's title before they had folders.
constexpr std::string_view kTitleJoint = " / ";

}  // namespace

std::vector<std::string> Vault::madeFolders() const {
  std::vector<std::string> out;
  const Item* made = plain_.find(kFoldersId);
  if (made == nullptr) return out;
  const json::value* list = made->if_contains("folders");
  if (list == nullptr || !list->is_array()) return out;
  for (const json::value& v : list->get_array()) {
    // Another device's list is shown only as far as it holds paths.
    if (v.is_string() && !v.get_string().empty() && !folderProblem(v.get_string()))
      out.emplace_back(v.get_string());
  }
  return out;
}

// Only changes memory: the vault must be unlocked, and the caller writes or takes back through
// `undo`.
void Vault::putMadeFolders(const std::vector<std::string>& paths, Undo& undo) {
  // Sorts the paths and merges equal ones, which a rename onto an existing folder can produce.
  std::set<std::string> unique(paths.begin(), paths.end());
  json::array list;
  for (const std::string& p : unique) list.emplace_back(p);
  Item made(wipingStorage());
  made["folders"] = std::move(list);
  const std::string id(kFoldersId);
  const std::string coll(kFoldersColl);
  const auto position = findEntry(id);
  const std::int64_t at = position ? stampAfter(stored_.entries[*position].updated) : now();
  // The stamp is sealed along with the list but removed from the cached copy, which holds the
  // folders alone.
  made[kStampKey] = at;
  const SecretString text = secretJson(made);
  made.erase(kStampKey);
  Entry entry{id, coll, cipher_->seal(asBytes(text), Crypto::aad(id, coll)), at, false, true, 0};
  if (position) {
    Entry& old = stored_.entries[*position];
    // The replacement carries on the old entry's `seq`; only a list made for the first time starts
    // from 0.
    entry.seq = old.seq;
    undo.replaced.emplace_back(*position, std::exchange(old, std::move(entry)));
  } else {
    appendEntry(std::move(entry));
  }
  // The earlier list is moved out of the cache into the undo before the new one takes its place.
  undo.cached.emplace_back(id, plain_.take(id));
  plain_.put(id, Item(std::move(made), arena_));
}

void Vault::makeFolder(std::string_view path) {
  if (!cipher_) throw VaultError("Хранилище закрыто");
  if (path.empty()) throw VaultError("Введите имя папки");
  requireFolder(path);
  std::vector<std::string> made = madeFolders();
  // Making a folder that is already listed succeeds without a write.
  if (std::find(made.begin(), made.end(), path) != made.end()) return;
  made.emplace_back(path);
  Undo undo = undoFromHere();
  putMadeFolders(made, undo);
  persistOrTakeBack(undo);
}

void Vault::makeFolders(const std::vector<std::string>& paths) {
  if (!cipher_) throw VaultError("Хранилище закрыто");
  std::vector<std::string> made = madeFolders();
  const std::size_t before = made.size();
  for (const std::string& p : paths) {
    // Unlike making a single folder, a bad path is skipped here and does not stop the rest.
    // Searching `made` as it grows also drops repeats within `paths`.
    if (!p.empty() && !folderProblem(p) && std::find(made.begin(), made.end(), p) == made.end())
      made.push_back(p);
  }
  if (made.size() == before) return;
  Undo undo = undoFromHere();
  putMadeFolders(made, undo);
  persistOrTakeBack(undo);
}

std::vector<std::string> Vault::idsInFolder(std::string_view path) const {
  std::vector<std::string> ids;
  forEachItem([&](const Entry& entry, const Item& item) {
    // The second condition keeps items outside any folder out of the result, whatever `path` is.
    if (inFolder(folderOf(item), path) && !folderOf(item).empty()) ids.push_back(entry.id);
  });
  return ids;
}

std::size_t Vault::moveItems(const std::vector<std::string>& ids, std::string_view folder) {
  requireFolder(folder);
  return editEach(ids, [folder](Item& item) {
    // An item already there is neither saved again nor counted.
    if (folderOf(item) == folder) return false;
    if (folder.empty()) {
      item.erase("folder");
    } else {
      item["folder"] = folder;
    }
    return true;
  });
}

std::size_t Vault::renameFolder(std::string_view from, std::string_view to) {
  if (!cipher_) throw VaultError("Хранилище закрыто");
  if (from.empty() || to.empty()) throw VaultError("Введите имя папки");
  requireFolder(from);
  requireFolder(to);
  if (from == to) return 0;
  std::vector<std::string> made = madeFolders();
  bool registry = false;
  for (std::string& p : made) {
    if (!inFolder(p, from)) continue;
    p = movedFolder(p, from, to);
    registry = true;
  }
  // Runs before anything is changed, so a refusal here needs no undo.
  for (const std::string& p : made) requireFolder(p);  // a longer path may pass the limit
  Undo undo = undoFromHere();
  std::size_t moved = 0;
  try {
    moved = editUnwritten(idsInFolder(from), undo, [&](Item& item) {
      const std::string next = movedFolder(folderOf(item), from, to);
      // Checked again because an item may lie in a folder the list does not name. A throw here
      // takes back the items already moved.
      requireFolder(next);
      item["folder"] = next;
      return true;
    });
    if (registry) putMadeFolders(made, undo);
  } catch (...) {
    takeBack(undo);
    throw;
  }
  if (moved > 0 || registry) persistOrTakeBack(undo);
  return moved;
}

std::size_t Vault::trashFolder(std::string_view path, std::int64_t at) {
  if (!cipher_) throw VaultError("Хранилище закрыто");
  if (path.empty()) throw VaultError("Введите имя папки");
  requireFolder(path);
  std::vector<std::string> made = madeFolders();
  // `kept` is the number of paths erased from the list, so above zero means the list has to be
  // stored again.
  const auto kept = std::erase_if(made, [&](const std::string& p) { return inFolder(p, path); });
  Undo undo = undoFromHere();
  std::size_t trashed = 0;
  try {
    trashed = editUnwritten(idsInFolder(path), undo, [at](Item& item) {
      // An item already in the trash keeps the time it was put there.
      if (isTrashed(item)) return false;
      item["trashed"] = at;
      return true;
    });
    if (kept > 0) putMadeFolders(made, undo);
  } catch (...) {
    takeBack(undo);
    throw;
  }
  // A folder without items still needs the write when its path has left the list.
  if (trashed > 0 || kept > 0) persistOrTakeBack(undo);
  return trashed;
}

std::size_t Vault::foldersFromTitles() {
  std::vector<std::string> ids;
  forEachItem([&](const Entry& entry, const Item& item) {
    if (!folderOf(item).empty()) return;
    const std::string_view title = stringMember(item, "title").value_or("");
    // Splits at the first joint: "Bank / Card / old" gives the folder "Bank" and the title "Card /
    // old".
    const auto joint = title.find(kTitleJoint);
    if (joint == std::string_view::npos || joint == 0) return;
    // Both sides must hold something: "A / " would leave an item without a title.
    const std::string_view rest = title.substr(joint + kTitleJoint.size());
    if (rest.find_first_not_of(' ') == std::string_view::npos) return;
    // Tidying can leave nothing of the left side; such an item keeps its title.
    if (!tidyFolder(title.substr(0, joint)).empty()) ids.push_back(entry.id);
  });
  return editEach(ids, [](Item& item) {
    // A copy, since assigning the new title would destroy the text a view points to. The joint is
    // sure to be found: only titles that passed the checks above are in `ids`.
    const std::string title(stringMember(item, "title").value_or(""));
    const auto joint = title.find(kTitleJoint);
    item["folder"] = tidyFolder(std::string_view(title).substr(0, joint));
    item["title"] = std::string_view(title).substr(joint + kTitleJoint.size());
    return true;
  });
}

}  // namespace tainik

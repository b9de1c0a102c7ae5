/*
 * Attaches files to items. Each content is sealed under a key of its own and stored apart under a
 * random id, while the item's "files" array holds a record with that id and key, and so is sealed
 * with the item. The order of writes keeps the two in step: a content is stored before its item
 * names it, and removed only after the item without it is written. Changes are made on a copy of
 * the cached item and saved through an Undo. For a backup, contents travel inside their records as
 * "data" and are split off again on the way back.
 */
#include <algorithm>

#include "base/bytes.hpp"
#include "base/wiping_resource.hpp"
#include "vault/vault.hpp"

namespace tainik {
namespace {

// Counted in UTF-8 characters, not bytes: 255 Cyrillic letters pass although they take 510 bytes.
constexpr std::size_t kMaxNameChars = 255;

// Null when "files" is missing or is not an array. The pointer leads into `item` and lasts only as
// long as that array is left in place.
const json::array* recordsOf(const Item& item) {
  const json::value* files = item.if_contains("files");
  return files != nullptr && files->is_array() ? &files->get_array() : nullptr;
}

const json::object* recordOf(const Item& item, std::string_view fileId) {
  if (const json::array* list = recordsOf(item)) {
    for (const json::value& v : *list) {
      if (v.is_object() && stringMember(v.get_object(), "id") == fileId) return &v.get_object();
    }
  }
  return nullptr;
}

// The name without any folder a path gave it, at most kMaxNameChars characters.
std::string plainName(std::string_view name) {
  // Either kind of slash ends a folder, whatever the platform: "C:\docs\a.txt" becomes "a.txt".
  const auto slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string out;
  std::size_t chars = 0;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) continue;
    // Bytes of the form 10xxxxxx continue a character and are not counted. The loop stops at the
    // first byte of character 256, so a character is never cut in half.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++chars > kMaxNameChars) break;
    out += c;
  }
  // A name of nothing but spaces and dots, such as "..", counts as no name. Adding a file refuses
  // it; writing a record puts a default in its place.
  if (out.find_first_not_of(" .") == std::string::npos) return {};
  return out;
}

// The type the desktop opens a file with, from the name's ending; what is not known opens as
// plain bytes.
std::string typeOf(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".txt", "text/plain"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".csv", "text/csv"},
      {".json", "application/json"},
      {".zip", "application/zip"},
      {".pem", "application/x-pem-file"},
      {".key", "application/x-pem-file"},
      {".pub", "text/plain"},
      {".kdbx", "application/x-keepass2"},
      {".doc", "application/msword"},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {".odt", "application/vnd.oasis.opendocument.text"},
  };
  std::string lower(name);
  // Lowers ASCII letters only, independent of the locale, so "Scan.PDF" is found as ".pdf".
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (const auto& [ending, type] : kTypes) {
    if (lower.ends_with(ending)) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace

std::vector<std::string> Vault::fileIdsOf(std::string_view itemId) const {
  std::vector<std::string> out;
  // The folder list is kept among the items under a reserved id, and is treated here as no item at
  // all.
  const Item* item = itemId == kFoldersId ? nullptr : plain_.find(itemId);
  if (item == nullptr) return out;
  if (const json::array* list = recordsOf(*item)) {
    for (const json::value& v : *list) {
      if (!v.is_object()) continue;
      if (const auto id = stringMember(v.get_object(), "id")) out.emplace_back(*id);
    }
  }
  return out;
}

// The reference leads into the cache of opened items. Callers that change something copy the item
// first, since the save replaces what is cached.
const Item& Vault::itemForFiles(std::string_view itemId) const {
  const Item* item = itemId == kFoldersId ? nullptr : plain_.find(itemId);
  if (item == nullptr) throw VaultError("Запись не найдена");
  return *item;
}

std::string Vault::addFile(const std::string& itemId, std::string_view name,
                           std::span<const std::uint8_t> data, std::int64_t at) {
  if (!cipher_) throw VaultError("Хранилище закрыто");
  if (data.size() > Attachments::kMaxBytes) throw VaultError(std::string(Attachments::kTooLarge));
  if (plainName(name).empty()) throw VaultError("Укажите имя файла");
  Item copy(itemForFiles(itemId), wipingStorage());
  // Stores the content before the item refers to it; everything that can be refused by its
  // arguments has been checked above.
  json::object record = writeFileFor(itemId, name, data, at);
  const std::string fileId(record.at("id").as_string());
  json::value& files = copy["files"];
  // Indexing adds a null member when there is none, so a first file and a malformed "files" both
  // start from an empty array.
  if (!files.is_array()) files.emplace_array();
  files.get_array().emplace_back(std::move(record));
  copy["id"] = itemId;
  Undo undo = undoFromHere();
  try {
    saveUnwritten(std::move(copy), undo);
    persistOrTakeBack(undo);
  } catch (...) {
    // Nothing names the content now: it goes, so nothing is half-written.
    attachments_.remove(fileId);
    throw;
  }
  return fileId;
}

json::object Vault::writeFileFor(const std::string& itemId, std::string_view name,
                                 std::span<const std::uint8_t> data, std::int64_t at) {
  if (data.size() > Attachments::kMaxBytes) throw VaultError(std::string(Attachments::kTooLarge));
  std::string shown = plainName(name);
  if (shown.empty()) shown = "файл";
  // Twelve random bytes, written as 24 hex digits.
  const std::string fileId = hexEncode(Crypto::random(12));
  const std::string key = Attachments::newKey();
  // Both ids are bound into the seal, so the content opens only for this item and this file id.
  attachments_.write(fileId, Attachments::seal(key, itemId, fileId, data));
  json::object record;
  record["id"] = fileId;
  record["name"] = shown;
  // The size of the plain data, not of the sealed blob.
  record["size"] = static_cast<std::int64_t>(data.size());
  record["type"] = typeOf(shown);
  record["added"] = at;
  record["key"] = key;
  return record;
}

SecretBytes Vault::fileContent(const std::string& itemId, const std::string& fileId) const {
  if (!cipher_) throw VaultError("Хранилище закрыто");
  const json::object* record = recordOf(itemForFiles(itemId), fileId);
  if (record == nullptr) throw VaultError("Вложение не найдено");
  const std::string blob = attachments_.read(fileId);
  return Attachments::open(stringMember(*record, "key").value_or(""), itemId, fileId, blob);
}

void Vault::removeFile(const std::string& itemId, const std::string& fileId) {
  if (!cipher_) throw VaultError("Хранилище закрыто");
  Item copy(itemForFiles(itemId), wipingStorage());
  if (recordOf(copy, fileId) == nullptr) throw VaultError("Вложение не найдено");
  json::array& list = copy["files"].get_array();
  // Takes out every record with this id, and records that are not objects stay.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const json::value& v) {
                              return v.is_object() && stringMember(v.get_object(), "id") == fileId;
                            }),
             list.end());
  // An item whose last file is gone looks like one that never had any.
  if (list.empty()) copy.erase("files");
  copy["id"] = itemId;
  Undo undo = undoFromHere();
  try {
    saveUnwritten(std::move(copy), undo);
  } catch (...) {
    takeBack(undo);
    throw;
  }
  persistOrTakeBack(undo);
  // Only after the write has succeeded: if it fails, the record comes back and still needs its
  // content.
  attachments_.remove(fileId);
}

void Vault::keepCursor(std::string_view coll, std::int64_t cursor) {
  auto& kept = stored_.cursors[std::string(coll)];
  if (kept == cursor) return;
  kept = cursor;
  // Nothing is written here; the mark stays until the next persist carries the cursor to the file.
  unsaved_ = true;
}

void Vault::keepFiles(Item& item) const {
  // The file records are the native side's: they hold the contents' keys, and a record without
  // its content (or one dropped by the page) would lose a file.
  const auto id = stringMember(item, "id");
  // A new item, or an id not in the cache, has no earlier records, so whatever "files" the caller
  // sent is dropped.
  const Item* before = id && *id != kFoldersId ? plain_.find(*id) : nullptr;
  const json::value* files = before != nullptr ? before->if_contains("files") : nullptr;
  if (files != nullptr) {
    item["files"] = *files;
  } else {
    item.erase("files");
  }
}

void Vault::attachContents(json::array& items, const Attachments& contents) {
  for (json::value& v : items) {
    json::object& item = v.get_object();
    json::value* files = item.if_contains("files");
    if (files == nullptr || !files->is_array()) continue;
    for (json::value& record : files->get_array()) {
      if (!record.is_object()) continue;
      // The content goes in still sealed, next to the key its record already holds. Each element
      // of `items` must be an object, or get_object() throws above.
      const auto id = stringMember(record.get_object(), "id");
      // A content missing here leaves its record without data: the restore keeps it out.
      if (id && contents.has(*id)) record.get_object()["data"] = contents.read(*id);
    }
  }
}

// Returns the ids it stored, so that a caller whose save fails afterwards can remove them. `item`
// is untouched until every content is stored.
std::vector<std::string> Vault::takeContents(Item& item, std::string_view fromId,
                                             std::string_view toId) {
  std::vector<std::string> written;
  json::value* files = item.if_contains("files");
  if (files == nullptr || !files->is_array()) return written;
  json::array kept;
  try {
    for (json::value& v : files->get_array()) {
      if (!v.is_object()) continue;
      json::object record = v.get_object();
      const json::value* data = record.if_contains("data");
      const auto key = stringMember(record, "key");
      const auto id = stringMember(record, "id");
      // A record without its data, key or id cannot be opened, so it is left out of the item.
      if (data == nullptr || !data->is_string() || !key || !id) continue;
      std::string blob(data->get_string());
      std::string fileId(*id);
      if (fromId != toId || attachments_.has(fileId)) {
        // Under another item, or beside a file of the same id: sealed again under a fresh id,
        // as the ids are bound into the seal.
        const SecretBytes plain = Attachments::open(*key, fromId, fileId, blob);
        fileId = hexEncode(Crypto::random(12));
        blob = Attachments::seal(*key, toId, fileId, plain);
        record["id"] = fileId;
      } else {
        Attachments::open(*key, fromId, fileId, blob);  // a damaged one is refused here
      }
      attachments_.write(fileId, blob);
      // Noted only once stored, so the cleanup below removes just what this call wrote, and never
      // a file that was there before.
      written.push_back(fileId);
      record.erase("data");
      kept.emplace_back(std::move(record));
    }
  } catch (...) {
    for (const std::string& id : written) attachments_.remove(id);
    throw;
  }
  if (kept.empty()) {
    item.erase("files");
  } else {
    item["files"] = std::move(kept);
  }
  return written;
}

}  // namespace tainik

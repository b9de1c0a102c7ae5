/*
 * Brings the records of a parsed Bitwarden JSON export into the open vault as logins and notes.
 * The duplicate keys of items already held and the folder and collection names are gathered first;
 * then each record is mapped to an item, compared with those keys and saved in memory under one
 * Undo. The document is written once, after the last record, and an exception on the way takes
 * back what was saved so far. Records of an unknown kind are skipped and reported by their
 * position in the export.
 */
#include <map>
#include <set>
#include <unordered_set>

#include "base/otp_link.hpp"
#include "base/otpauth.hpp"
#include "base/wiping_resource.hpp"
#include "vault/item_shape.hpp"
#include "vault/vault.hpp"

namespace tainik {
namespace {

// An absent member reads as empty text, so callers test only for empty. The view points into the
// export and must not outlive it.
std::string_view text(const json::object& o, std::string_view key) {
  return stringMember(o, key).value_or("");
}

// Null stands both for an absent member and for one of another type, so a malformed export is read
// as if the part were not there.
const json::object* objectOf(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v != nullptr && v->is_object() ? &v->get_object() : nullptr;
}

const json::array* arrayOf(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v != nullptr && v->is_array() ? &v->get_array() : nullptr;
}

// Takes values that may come as text, number or boolean: 4 gives "4" and true gives "true". Null,
// arrays and objects give empty text.
std::string scalarText(const json::value* v) {
  if (v == nullptr || v->is_null()) return {};
  if (v->is_string()) return std::string(v->get_string());
  if (v->is_bool()) return v->get_bool() ? "true" : "false";
  if (v->is_number()) return json::serialize(*v);
  return {};
}

// Empty values are dropped here, so callers can pass every member of a card or identity without
// leaving blank fields in the note.
void addField(json::array& fields, std::string_view name, std::string_view value, bool hidden) {
  if (value.empty()) return;
  json::object& f = fields.emplace_back(json::object()).get_object();
  f["name"] = name;
  f["value"] = value;
  f["hidden"] = hidden;
}

// When two records share an id, the later name wins.
std::map<std::string, std::string> namesById(const json::object& file, std::string_view key) {
  std::map<std::string, std::string> out;
  if (const json::array* list = arrayOf(file, key)) {
    for (const json::value& v : *list) {
      if (!v.is_object()) continue;
      out[std::string(text(v.get_object(), "id"))] = tidyFolder(text(v.get_object(), "name"));
    }
  }
  return out;
}

// Hashing through string_view, together with the transparent std::equal_to<>, lets the set of
// SecretString keys be searched by a plain view without building another secret string.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

}  // namespace

CsvImport Vault::importBitwarden(const json::object& file) {
  if (!cipher_) throw VaultError("Хранилище закрыто");
  // Filled only from what the vault held before the import and not added to in the loop, so two
  // equal records of one export both come in.
  std::unordered_set<SecretString, KeyHash, std::equal_to<>> present;
  for (const Entry& entry : stored_.entries) {
    const json::object* item = entry.deleted ? nullptr : plain_.find(entry.id);
    if (item == nullptr) continue;
    if (auto key = duplicateKey(*item)) present.insert(std::move(*key));
  }
  const auto folders = namesById(file, "folders");
  const auto collections = namesById(file, "collections");
  CsvImport report;
  report.database = true;
  std::set<std::string> used;
  const json::array* items = arrayOf(file, "items");
  // Thrown before undoFromHere, while the vault is still unchanged, so there is nothing to take
  // back.
  if (items == nullptr) throw VaultError("Файл экспорта Bitwarden повреждён");
  Undo undo = undoFromHere();
  try {
    std::int64_t number = 0;
    for (const json::value& value : *items) {
      // Counted from 1 before any check, so skipped and duplicate records use up a number too and
      // a reported row matches the place in the items array.
      const std::int64_t row = ++number;
      if (!value.is_object()) {
        report.skipped.push_back({row, "запись повреждена"});
        continue;
      }
      const json::object& in = value.get_object();
      const std::string title(text(in, "name"));
      const auto warn = [&](const std::string& reason) {
        report.warnings.push_back({row, "«" + title + "»: " + reason});
      };
      const json::value* typeValue = in.if_contains("type");
      // A missing or non-integer type becomes 0, which matches no branch below, so the record ends
      // up skipped.
      const std::int64_t type =
          typeValue != nullptr && typeValue->is_int64() ? typeValue->get_int64() : 0;
      // Both use the wiping storage, as they hold passwords and codes; sharing it also lets the
      // finished list be moved into the item instead of copied.
      Item item(wipingStorage());
      json::array fields(wipingStorage());
      item["title"] = title;
      item["notes"] = text(in, "notes");
      bool login = false;
      if (type == 1) {
        login = true;
        const json::object* l = objectOf(in, "login");
        // Gives the reference something to bind to when the login part is missing; such a record
        // still comes in, with empty user and password.
        static const json::object kNone;
        const json::object& lg = l != nullptr ? *l : kNone;
        item["t"] = "login";
        item["user"] = text(lg, "username");
        item["pass"] = text(lg, "password");
        json::array urls(wipingStorage());
        // The first non-empty address becomes the main url and the others go to urls in their
        // order: addresses "", A, B give url A and urls [B].
        std::string first;
        if (const json::array* uris = arrayOf(lg, "uris")) {
          for (const json::value& u : *uris) {
            if (!u.is_object()) continue;
            const std::string_view uri = text(u.get_object(), "uri");
            if (uri.empty()) continue;
            if (first.empty()) {
              first = uri;
            } else {
              urls.emplace_back(uri);
            }
          }
        }
        item["url"] = first;
        if (!urls.empty()) item["urls"] = std::move(urls);
        if (const std::string_view totp = text(lg, "totp"); !totp.empty()) {
          // A full link is kept as it is. A bare secret is wrapped in one without its spaces and
          // dashes, so "JBSW-Y3DP" ends in "secret=JBSWY3DP". The result is read once more before
          // it is stored; if that fails, the original text goes to a hidden field so the user does
          // not lose it.
          SecretString link;
          if (TOTP::readLink(totp)) {
            link = SecretString(totp);
          } else if (TOTP::base32(totp)) {
            link = SecretString("otpauth://totp/?secret=");
            for (char c : totp) {
              if (c != ' ' && c != '-') link += c;
            }
          }
          if (!link.empty() && TOTP::readLink(link)) {
            item["otp"] = std::string_view(link);
          } else {
            addField(fields, "TOTP", totp, true);
            warn("одноразовый код не распознан, он сохранён в полях");
          }
        }
        if (const json::array* passkeys = arrayOf(lg, "fido2Credentials");
            passkeys && !passkeys->empty())
          warn("ключ доступа (passkey) не переносится");
        if (const json::array* past = arrayOf(in, "passwordHistory")) {
          json::array history(wipingStorage());
          for (const json::value& p : *past) {
            if (!p.is_object()) continue;
            const auto when = isoMillis(text(p.get_object(), "lastUsedDate"));
            const std::string_view pass = text(p.get_object(), "password");
            // A past password needs both a readable date and a text; an entry lacking either is
            // left out without a warning.
            if (!when || pass.empty()) continue;
            history.emplace_back(json::object{{"pass", pass}, {"replaced", *when}});
          }
          if (!history.empty()) item["history"] = std::move(history);
        }
      } else if (type == 2) {
        item["t"] = "note";
      } else if (type == 3) {
        // With no card type here, the details become fields of a note, the number and code hidden.
        // A record without its card object still comes in with its title and notes.
        item["t"] = "note";
        const json::object* card = objectOf(in, "card");
        if (card != nullptr) {
          addField(fields, "Владелец", text(*card, "cardholderName"), false);
          addField(fields, "Платёжная система", text(*card, "brand"), false);
          addField(fields, "Номер", text(*card, "number"), true);
          const std::string month = scalarText(card->if_contains("expMonth"));
          const std::string year = scalarText(card->if_contains("expYear"));
          // One known part is enough: month 4 and year 2027 give "4/2027", a month alone gives
          // "4/".
          if (!month.empty() || !year.empty())
            addField(fields, "Срок действия", month + "/" + year, false);
          addField(fields, "Код", text(*card, "code"), true);
        }
        warn("карта перенесена заметкой с полями");
      } else if (type == 4) {
        item["t"] = "note";
        static const std::pair<std::string_view, std::string_view> kIdentity[] = {
            {"title", "Обращение"},
            {"firstName", "Имя"},
            {"middleName", "Отчество"},
            {"lastName", "Фамилия"},
            {"company", "Организация"},
            {"email", "Почта"},
            {"phone", "Телефон"},
            {"address1", "Адрес"},
            {"address2", "Адрес 2"},
            {"address3", "Адрес 3"},
            {"city", "Город"},
            {"state", "Регион"},
            {"postalCode", "Индекс"},
            {"country", "Страна"},
            {"username", "Имя пользователя"},
            {"ssn", "Номер соцстрахования"},
            {"passportNumber", "Паспорт"},
            {"licenseNumber", "Водительское удостоверение"}};
        if (const json::object* identity = objectOf(in, "identity")) {
          for (const auto& [key, name] : kIdentity) {
            // These document numbers are stored as hidden fields; the rest of the identity is
            // shown openly.
            const bool secret = key == "ssn" || key == "passportNumber" || key == "licenseNumber";
            addField(fields, name, text(*identity, key), secret);
          }
        }
        warn("личные данные перенесены заметкой с полями");
      } else if (type == 5) {
        item["t"] = "note";
        if (const json::object* ssh = objectOf(in, "sshKey")) {
          addField(fields, "Закрытый ключ", text(*ssh, "privateKey"), true);
          addField(fields, "Открытый ключ", text(*ssh, "publicKey"), false);
          addField(fields, "Отпечаток", text(*ssh, "keyFingerprint"), false);
        }
        warn("ключ SSH перенесён заметкой с полями");
      } else {
        report.skipped.push_back(
            {row, "вид записи " + std::to_string(type) + " Тайнику не известен"});
        continue;
      }
      if (const json::array* custom = arrayOf(in, "fields")) {
        for (const json::value& f : *custom) {
          if (!f.is_object()) continue;
          const json::object& field = f.get_object();
          const json::value* kind = field.if_contains("type");
          const std::int64_t k = kind != nullptr && kind->is_int64() ? kind->get_int64() : 0;
          // Kind 3 is a linked field: it is dropped with a warning, while the rest of the record
          // still comes in.
          if (k == 3) {
            warn("связанное поле «" + std::string(text(field, "name")) + "» не переносится");
            continue;
          }
          // Added directly rather than through addField, so a custom field the user left empty
          // keeps its name.
          json::object& out = fields.emplace_back(json::object()).get_object();
          out["name"] = text(field, "name");
          out["value"] = scalarText(field.if_contains("value"));
          out["hidden"] = k == 1;
        }
      }
      std::string folder;
      if (const auto it = folders.find(std::string(text(in, "folderId"))); it != folders.end())
        folder = it->second;
      // The record's own folder comes first; without one, the first collection with a known name
      // takes its place. With no folder and collections A and B, the item lands in A and a field
      // lists "A, B". Unknown ids are passed over.
      if (const json::array* ids = arrayOf(in, "collectionIds"); ids && !ids->empty()) {
        std::string all;
        for (const json::value& id : *ids) {
          if (!id.is_string()) continue;
          const auto it = collections.find(std::string(id.get_string()));
          if (it == collections.end()) continue;
          if (folder.empty()) folder = it->second;
          if (!all.empty()) all += ", ";
          all += it->second;
        }
        if (ids->size() > 1) addField(fields, "Коллекции", all, false);
      }
      if (!folder.empty()) item["folder"] = folder;
      if (!fields.empty()) item["fields"] = std::move(fields);
      const json::value* favorite = in.if_contains("favorite");
      if (favorite != nullptr && favorite->is_bool() && favorite->get_bool()) item["fav"] = true;
      if (const auto created = isoMillis(text(in, "creationDate"))) item["created"] = *created;
      if (const auto revised = isoMillis(text(in, "revisionDate"))) item["modified"] = *revised;
      // The trash date is never older than 29 days: an item deleted 90 days ago is marked as
      // trashed 29 days ago, one deleted 3 days ago keeps its date.
      if (const auto deleted = isoMillis(text(in, "deletedDate")))
        item["trashed"] = std::max<std::int64_t>(*deleted, now() - 29LL * 24 * 3600 * 1000);
      const json::value* reprompt = in.if_contains("reprompt");
      if (reprompt != nullptr && reprompt->is_int64() && reprompt->get_int64() != 0)
        warn("повторный запрос мастер-пароля не переносится: в Тайнике его нет");
      // Compared only now, when the item has its final members, including the trash mark.
      if (present.contains(duplicateKey(item).value_or(SecretString()))) {
        ++report.duplicates;
        continue;
      }
      if (!folder.empty()) used.insert(folder);
      saveUnwritten(std::move(item), undo);
      // The item has been moved away by this point, so its kind is read from the flag set earlier.
      ++(login ? report.logins : report.notes);
    }
  } catch (...) {
    takeBack(undo);
    throw;
  }
  // Counts distinct folders of saved items only; folders that are empty or used just by duplicates
  // are left out.
  report.folders = static_cast<std::int64_t>(used.size());
  if (report.imported() > 0) persistOrTakeBack(undo);
  return report;
}

}  // namespace tainik

/*
 * Turns an opened KeePass database into vault items: each entry's attributes, one-time code,
 * folder path, earlier passwords and attachments become a login or a note. Entries go one at a
 * time from field references, through the code attributes and the custom fields, to a duplicate
 * check, and then to saveUnwritten, which seals them in memory. The vault file is written once,
 * after the last entry. Until then one Undo gathers the changes and a list gathers the attachments
 * already stored, so a failure can take both back. The vault must be open, and the KdbxFile must
 * stay unchanged throughout, because the reference index points into its entries.
 */
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_set>

#include "base/bytes.hpp"
#include "base/otp_link.hpp"
#include "base/otpauth.hpp"
#include "base/wiping_resource.hpp"
#include "vault/crypto.hpp"
#include "vault/item_past.hpp"
#include "vault/item_shape.hpp"
#include "vault/vault.hpp"

namespace tainik {
namespace {

// In milliseconds, like the times it is reckoned with. An entry that went to the bin 100 days ago
// is stored as trashed 29 days ago; one binned 3 days ago keeps its own time.
constexpr std::int64_t kDay = 24 * 60 * 60 * 1000;

// The keys every entry has; any other string is a custom attribute.
constexpr std::string_view kStandard[] = {"Title", "UserName", "Password", "URL", "Notes"};

// The match is exact, case included: "title" counts as a custom attribute.
bool standard(std::string_view key) {
  for (std::string_view k : kStandard) {
    if (k == key) return true;
  }
  return false;
}

// The attributes KeePassXC and KeePass keep a one-time code in.
bool codeKey(std::string_view key) {
  return key == "otp" || key == "TOTP Seed" || key == "TOTP Settings" ||
         key.starts_with("TimeOtp-");
}

// Gives unpadded base32. Fewer than 5 bits are left over between bytes, so the 32-bit buffer may
// lose its high bits without harm. The single byte 0xFF gives "7" from its top five bits, then the
// last three, shifted left by two, make 28, which is "4": "74".
std::string base32(std::span<const std::uint8_t> data) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::uint8_t b : data) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out += kAlphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
  return out;
}

// A missing attribute and an empty one look the same to callers. The view points into the entry,
// so it must not outlive it.
std::string_view valueOf(const KdbxEntry& e, std::string_view key) {
  const SecretString* v = e.find(key);
  return v != nullptr ? std::string_view(*v) : std::string_view();
}

// Works on bytes, so a UTF-8 letter becomes several escapes, and "A b" becomes "A%20b". The
// unsigned type keeps c >> 4 within the table for bytes above 127.
std::string percent(std::string_view text) {
  std::string out;
  constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The entry's one-time code as an otpauth link, from whichever attributes hold it; "" when none
// does. `unread` is set when one does but gives no code.
SecretString codeLink(const KdbxEntry& e, bool& unread) {
  unread = false;
  // A filled "otp" settles the matter alone: when it cannot be read, the other attributes are not
  // tried.
  if (const std::string_view link = valueOf(e, "otp"); !link.empty()) {
    if (TOTP::readLink(link)) return SecretString(link);
    unread = true;
    return {};
  }
  SecretString secret;
  // These stand for whatever the entry leaves unsaid.
  std::string digits = "6", period = "30", algorithm = "SHA1";
  bool steam = false;
  if (const std::string_view seed = valueOf(e, "TOTP Seed"); !seed.empty()) {
    secret = SecretString(seed);
    // "period;digits" or "period;S" for Steam's codes.
    const std::string_view settings = valueOf(e, "TOTP Settings");
    // "60;8" gives period 60 and 8 digits, "30;S" gives period 30 and Steam codes. Without a
    // semicolon the defaults stay. Anything after a second semicolon is ignored.
    const auto semi = settings.find(';');
    if (semi != std::string_view::npos) {
      period = std::string(settings.substr(0, semi));
      const std::string_view rest = settings.substr(semi + 1);
      if (rest.starts_with("S")) {
        steam = true;
      } else {
        digits = std::string(rest.substr(0, rest.find(';')));
      }
    }
  } else if (const std::string_view b32 = valueOf(e, "TimeOtp-Secret-Base32"); !b32.empty()) {
    secret = SecretString(b32);
  } else if (const std::string_view hex = valueOf(e, "TimeOtp-Secret-Hex"); !hex.empty()) {
    const auto digit = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      const int high = digit(hex[i]), low = digit(hex[i + 1]);
      // One bad digit gives up the whole secret, since a partly decoded one would yield wrong
      // codes. With `unread` set, the import keeps the attributes as plain fields.
      if (high < 0 || low < 0) {
        unread = true;
        return {};
      }
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    // The link carries its secret in base32, so secrets stored in other forms are decoded to bytes
    // and encoded again.
    secret = SecretString(base32(bytes));
  } else if (const std::string_view b64 = valueOf(e, "TimeOtp-Secret-Base64"); !b64.empty()) {
    const auto bytes = base64Decode(b64);
    if (!bytes) {
      unread = true;
      return {};
    }
    secret = SecretString(base32(*bytes));
  } else if (const std::string_view plain = valueOf(e, "TimeOtp-Secret"); !plain.empty()) {
    secret = SecretString(base32(asBytes(plain)));
  } else {
    return {};
  }
  // These apply whichever attribute gave the secret, so they also override what "TOTP Settings"
  // said.
  if (const auto v = valueOf(e, "TimeOtp-Length"); !v.empty()) digits = std::string(v);
  if (const auto v = valueOf(e, "TimeOtp-Period"); !v.empty()) period = std::string(v);
  if (const auto v = valueOf(e, "TimeOtp-Algorithm"); !v.empty()) {
    // "HMAC-SHA-256" gives SHA256; a name with neither number falls back to SHA1.
    algorithm = v.find("512") != std::string_view::npos   ? "SHA512"
                : v.find("256") != std::string_view::npos ? "SHA256"
                                                          : "SHA1";
  }
  SecretString link("otpauth://totp/");
  // Escaped so that a "?" or "&" in the title cannot end the label or start a parameter.
  link += percent(valueOf(e, "Title"));
  link += "?secret=";
  // Secrets are often written in groups and padded: "ABCD EFGH==" goes in as "ABCDEFGH".
  for (char c : secret) {
    if (c != ' ' && c != '=') link += c;
  }
  link += "&period=" + period + "&digits=" + (steam ? std::string("5") : digits) +
          "&algorithm=" + algorithm;
  if (steam) link += "&encoder=steam";
  // Secret, period and digits went in unchecked; reading the finished link back is what validates
  // them.
  if (!TOTP::readLink(link)) {
    unread = true;
    return {};
  }
  return link;
}

// Gives the UTC date. Rounding down, not toward zero, keeps times before 1970 on the right day: -1
// ms is 1969-12-31.
std::string dateOf(std::int64_t millis) {
  const auto days = std::chrono::floor<std::chrono::days>(
      std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(millis)));
  const std::chrono::year_month_day d(days);
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()),
                unsigned(d.day()));
  return out;
}

// Makes the form in which references name an entry: "qrs=" decodes to the bytes AA BB and gives
// "AABB". Text that does not decode gives "", which no reference can match, as those carry 32
// characters.
std::string hexUuid(std::string_view base64) {
  const auto bytes = base64Decode(base64);
  if (!bytes) return {};
  std::string out = hexEncode(*bytes);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Resolves KeePass's field references, {REF:P@I:<uuid>} and the like, a few levels deep.
class References {
 public:
  explicit References(const KdbxFile& file) {
    // Keeps pointers, not copies. If two entries share an id, the later one is found.
    for (const KdbxEntry& e : file.entries) byUuid_[hexUuid(e.uuid)] = &e;
  }
  // Copies plain text through and replaces each reference with the target's value, itself
  // resolved. Whatever cannot be resolved stays in the result word for word and sets `unresolved`,
  // which is never cleared here, so one flag can serve several calls.
  SecretString resolve(std::string_view text, bool& unresolved, int depth = 0) const {
    SecretString out;
    while (!text.empty()) {
      const auto start = text.find("{REF:");
      if (start == std::string_view::npos) break;
      out += text.substr(0, start);
      const auto end = text.find('}', start);
      // {REF:X@I:<32 hex>}
      const std::string_view ref = end == std::string_view::npos
                                       ? std::string_view()
                                       : text.substr(start + 5, end - start - 5);
      const KdbxEntry* target = nullptr;
      std::string_view key;
      // The 36 characters are the field letter, "@I:" and 32 hex digits. Searches by anything but
      // the id fail this test and are kept as written.
      if (ref.size() == 36 && ref[1] == '@' && (ref[2] == 'I' || ref[2] == 'i') && ref[3] == ':') {
        std::string uuid(ref.substr(4));
        // The index holds its ids in upper case.
        for (char& c : uuid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (const auto it = byUuid_.find(uuid); it != byUuid_.end()) target = it->second;
        switch (ref[0] | 0x20) {
          case 't':
            key = "Title";
            break;
          case 'u':
            key = "UserName";
            break;
          case 'p':
            key = "Password";
            break;
          case 'a':
            key = "URL";
            break;
          case 'n':
            key = "Notes";
            break;
          default:
            // Dropping the target sends an unknown field letter down the same path as an entry
            // that was not found.
            target = nullptr;
        }
      }
      // The depth limit ends circles. A password that refers to itself is followed at depths 0 to
      // 3, and at depth 4 the reference is left as text.
      if (target == nullptr || depth > 3) {
        unresolved = true;
        out += text.substr(start, end == std::string_view::npos ? text.size() : end + 1 - start);
      } else {
        out += resolve(valueOf(*target, key), unresolved, depth + 1);
      }
      // An unclosed reference has already been copied to the end of the text, so nothing remains.
      text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    out += text;
    return out;
  }

 private:
  std::map<std::string, const KdbxEntry*> byUuid_;
};

// Hashes by way of string_view, so the set below needs no std::hash for SecretString.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

}  // namespace

// All or nothing as far as exceptions go: one that escapes the loop undoes every item saved so
// far. Empty entries, duplicates and unstorable attachments are merely reported.
CsvImport Vault::importKdbx(const KdbxFile& file) {
  if (!cipher_) throw VaultError("Хранилище закрыто");
  std::unordered_set<SecretString, KeyHash, std::equal_to<>> present;
  for (const Entry& entry : stored_.entries) {
    // Deleted entries and those missing from the cache have no readable contents to compare, so
    // they cannot make an import a duplicate.
    const json::object* item = entry.deleted ? nullptr : plain_.find(entry.id);
    if (item == nullptr) continue;
    // Filled from the vault alone and not extended during the import, so two identical entries
    // within the file are both brought in.
    if (auto key = duplicateKey(*item)) present.insert(std::move(*key));
  }
  const References refs(file);
  const std::int64_t at = now();
  CsvImport report;
  report.database = true;
  std::set<std::string> folders;
  std::vector<std::string> written;  // file contents, removed when the import does not land
  Undo undo = undoFromHere();
  try {
    std::int64_t number = 0;
    for (const KdbxEntry& e : file.entries) {
      // Counted before anything can skip the entry, so rows in the report are positions in the
      // file, starting at 1.
      const std::int64_t row = ++number;
      bool unresolved = false;
      const auto resolved = [&](std::string_view key) {
        return refs.resolve(valueOf(e, key), unresolved);
      };
      const SecretString title = resolved("Title"), user = resolved("UserName"),
                         pass = resolved("Password"), url = resolved("URL"),
                         notes = resolved("Notes");
      const std::string name = "«" + std::string(title) + "»: ";
      const auto warn = [&](const std::string& reason) {
        report.warnings.push_back({row, name + reason});
      };
      bool unreadCode = false;
      const SecretString link = codeLink(e, unreadCode);

      json::array fields(wipingStorage());
      for (const KdbxEntry::Value& v : e.strings) {
        // Code attributes are left out because the link replaces them. If the code could not be
        // read they stay as fields, so the secret is not lost.
        if (standard(v.key) || (codeKey(v.key) && !unreadCode)) continue;
        json::object& field = fields.emplace_back(json::object()).get_object();
        field["name"] = v.key;
        field["value"] = std::string_view(refs.resolve(v.value, unresolved));
        field["hidden"] = v.protectedValue;
      }
      if (unreadCode) warn("одноразовый код не распознан, он сохранён в полях");
      if (!e.tags.empty()) {
        json::object& field = fields.emplace_back(json::object()).get_object();
        field["name"] = "Теги";
        field["value"] = e.tags;
        field["hidden"] = false;
      }
      if (e.expires) {
        json::object& field = fields.emplace_back(json::object()).get_object();
        field["name"] = "Срок действия";
        field["value"] = dateOf(*e.expires);
        field["hidden"] = false;
        // Expiry only warns; the entry is still imported.
        if (*e.expires < at) warn("срок действия истёк " + dateOf(*e.expires));
      }
      if (unresolved) warn("ссылка на другую запись не найдена, оставлена как есть");

      const bool login = !pass.empty() || !user.empty() || !link.empty();
      // Tags and an expiry date are in `fields` by now, so an entry holding just those is not
      // taken for empty.
      if (!login && title.empty() && notes.empty() && fields.empty() && e.attachments.empty()) {
        report.skipped.push_back({row, "пустая запись"});
        continue;
      }
      Item item(wipingStorage());
      item["t"] = login ? "login" : "note";
      item["title"] = std::string_view(title.empty() ? url : title);
      if (login) {
        item["user"] = std::string_view(user);
        item["pass"] = std::string_view(pass);
        item["url"] = std::string_view(url);
        if (!link.empty()) item["otp"] = std::string_view(link);
      } else if (!url.empty()) {
        json::object& field = fields.emplace_back(json::object()).get_object();
        field["name"] = "URL";
        field["value"] = std::string_view(url);
        field["hidden"] = false;
      }
      item["notes"] = std::string_view(notes);
      std::string folderPath;
      // Nested groups become one path: "Work" and "Mail" give "Work/Mail".
      for (const std::string& g : e.group) {
        if (!folderPath.empty()) folderPath += '/';
        folderPath += g;
      }
      const std::string folder = tidyFolder(folderPath);
      if (!folder.empty()) item["folder"] = folder;
      if (!fields.empty()) item["fields"] = std::move(fields);
      if (e.created) item["created"] = *e.created;
      if (e.modified) item["modified"] = *e.modified;
      // The bin's own time, but never so long ago that the trash would empty it at once.
      if (e.recycled) item["trashed"] = std::max(e.moved.value_or(at), at - 29 * kDay);

      // Earlier passwords, newest first, each replaced when the next version was made.
      if (login) {
        json::array history(wipingStorage());
        SecretString later = pass;
        std::int64_t laterMade = e.modified.value_or(at);
        // Walks from the newest old version back. With A made in January, B in February and the
        // current C in March, it records B replaced in March, then A replaced in February.
        for (auto past = e.history.rbegin(); past != e.history.rend(); ++past) {
          const SecretString before = refs.resolve(valueOf(*past, "Password"), unresolved);
          if (!before.empty() && before != later) {
            json::object& h = history.emplace_back(json::object()).get_object();
            h["pass"] = std::string_view(before);
            h["replaced"] = laterMade;
          }
          later = before;
          // Moves back even when the password did not change, so the recorded time is when the
          // newer password first appeared, not when some other field was last edited.
          laterMade = past->modified.value_or(laterMade);
        }
        // Cuts from the end, so the oldest passwords go. The test matters: resize on a shorter
        // array would pad it with nulls.
        if (history.size() > kHistoryLimit) history.resize(kHistoryLimit);
        if (!history.empty()) item["history"] = std::move(history);
      }

      // Checked before any attachment is stored, so a duplicate leaves no files behind.
      if (present.contains(duplicateKey(item).value_or(SecretString()))) {
        ++report.duplicates;
        continue;
      }
      // Chosen here, not in saveUnwritten, because the attachments are stored under the item's id
      // before the item itself is saved.
      const std::string id = hexEncode(Crypto::random(12));
      if (!e.attachments.empty()) {
        json::array files;
        for (const KdbxEntry::Attachment& a : e.attachments) {
          // The index comes from the file and may point past its list of contents.
          if (a.binary >= file.binaries.size()) {
            warn("вложение «" + a.name + "» отсутствует в базе");
            continue;
          }
          try {
            json::object record = writeFileFor(id, a.name, file.binaries[a.binary], at);
            written.emplace_back(record.at("id").as_string());
            files.emplace_back(std::move(record));
            ++report.files;
          } catch (const VaultError& error) {
            // One attachment that cannot be stored costs only itself. Exceptions other than
            // VaultError reach the outer handler and end the import.
            warn("вложение «" + a.name + "» не перенесено: " + error.what());
          }
        }
        if (!files.empty()) item["files"] = std::move(files);
      }
      item["id"] = id;
      if (!folder.empty()) folders.insert(folder);
      saveUnwritten(std::move(item), undo);
      // Counted after the save, so the report does not include an item that failed.
      ++(login ? report.logins : report.notes);
    }
  } catch (...) {
    takeBack(undo);
    // Undo covers entries and cached items; attachment files are outside it and are removed by
    // hand.
    for (const std::string& id : written) attachments_.remove(id);
    throw;
  }
  report.folders = static_cast<std::int64_t>(folders.size());
  // With nothing imported there is no change to write.
  if (report.imported() > 0) {
    try {
      persistOrTakeBack(undo);
    } catch (...) {
      // persistOrTakeBack has the undo, so just the stored files are left to clear here.
      for (const std::string& id : written) attachments_.remove(id);
      throw;
    }
  }
  return report;
}

}  // namespace tainik

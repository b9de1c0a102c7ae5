#include "vault/csv_import.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "base/otp_link.hpp"
#include "base/otpauth.hpp"
#include "base/unicode.hpp"
#include "base/vault_error.hpp"
#include "base/wiping_resource.hpp"
#include "vault/item_shape.hpp"
#include "vault/vault.hpp"

namespace tainik {
namespace {

// Aliases must be written in lower case, because they are compared exactly with a header that has
// been lower-cased.
struct Column {
  std::array<std::string_view, 3> aliases;  // tried in order; empty slots unused
};

// In the order of CsvColumns::Field.
constexpr std::array<Column, 16> kColumns{{
    {{"password", "login_password", ""}},
    {{"name", "title", "login_name"}},
    {{"url", "login_uri", "website"}},
    {{"username", "login_username", "user"}},
    {{"note", "notes", ""}},
    {{"group", "folder", ""}},
    {{"totp", "login_totp", ""}},
    {{"type", "", ""}},
    {{"favorite", "", ""}},
    {{"fields", "", ""}},
    {{"created", "timecreated", ""}},
    {{"last modified", "timepasswordchanged", "modified"}},
    {{"otpauth", "otpurl", ""}},
    {{"collections", "", ""}},
    {{"reprompt", "", ""}},
    {{"icon", "", ""}},
}};

// KeePassXC names its recycle bin so, in English or in its Russian interface.
constexpr std::array<std::string_view, 2> kRecycleBins{"Recycle Bin", "Корзина"};

// The alias found and its position in the lower-cased header.
std::optional<std::pair<std::string_view, std::size_t>> findColumn(
    const std::vector<std::string>& header, const Column& column) {
  // Alias order outranks column order: with the header "login_name,name" the title comes from
  // "name". If a name occurs twice, the leftmost column wins.
  for (std::string_view alias : column.aliases) {
    // Without this an unused slot would match a header cell that is blank.
    if (alias.empty()) continue;
    const auto it = std::find(header.begin(), header.end(), alias);
    if (it != header.end())
      return std::make_pair(alias, static_cast<std::size_t>(it - header.begin()));
  }
  return std::nullopt;
}

// The result is a view into `text`, so the caller must keep that text alive and unchanged. Text of
// nothing but whitespace gives an empty view.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The blank line goes between paragraphs only, so the first text added to empty notes starts at
// the top.
void appendParagraph(SecretString& notes, std::string_view text) {
  if (text.empty()) return;
  if (!notes.empty()) notes += "\n\n";
  notes += text;
}

// The words these columns hold are ASCII; a Unicode case mapping per row would cost more than
// the rest of the row's mapping.
std::string asciiLower(std::string_view text) {
  std::string out(text);
  // Bytes outside A to Z, including those of multi-byte UTF-8 characters, pass through unchanged.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A bare shared secret as people paste it: Base32 letters, spaces and hyphens.
std::optional<Item> bareSecret(std::string_view text) {
  if (!TOTP::base32(text)) return std::nullopt;
  // "jbsw y3dp-ehpk" becomes "JBSWY3DPEHPK", so the stored form does not depend on how the secret
  // was grouped.
  SecretString secret;
  for (char c : text) {
    if (c == ' ' || c == '-') continue;
    secret += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  Item code(wipingStorage());
  code["secret"] = std::string_view(secret);
  // A bare secret carries no parameters, so it gets the usual authenticator defaults. Title,
  // issuer and account are left for map() to fill in.
  code["digits"] = 6;
  code["period"] = 30;
  code["algo"] = "SHA1";
  return code;
}

std::optional<Item> codeFrom(std::string_view text) {
  if (text.size() > 10 && asciiLower(text.substr(0, 10)) == "otpauth://") {
    auto parsed = TOTP::parse(text);
    if (!parsed) return std::nullopt;
    Item code(std::move(*parsed), wipingStorage());
    if (TOTP::readLink(text)->steam) {
      code["encoder"] = "steam";
      code["digits"] = 5;
    }
    return code;
  }
  if (const auto steam = TOTP::readLink(text); steam && steam->steam) {
    Item code(wipingStorage());
    code["secret"] = std::string_view(steam->secret);
    code["digits"] = 5;
    code["period"] = 30;
    code["algo"] = "SHA1";
    code["encoder"] = "steam";
    code["issuer"] = "Steam";
    return code;
  }
  return bareSecret(text);
}

// Bitwarden writes a login's custom fields one a line, "name: value".
json::array customFields(std::string_view text) {
  json::array out(wipingStorage());
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) continue;
    const auto colon = line.find(": ");
    json::object& field = out.emplace_back(json::object()).get_object();
    field["name"] = trimmed(line.substr(0, colon));
    field["value"] = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 2);
    field["hidden"] = false;
  }
  return out;
}

// Anything but these three words counts as false: " YES " is true, "on" is not.
bool truthy(std::string_view text) {
  if (text.empty()) return false;
  const std::string lower = asciiLower(trimmed(text));
  return lower == "1" || lower == "true" || lower == "yes";
}

// A custom field whose header speaks of a secret is shown masked, as the peers show it.
bool secretName(std::string_view lowerName) {
  for (std::string_view word : {"password", "secret", "key", "pin", "парол", "ключ"}) {
    if (lowerName.find(word) != std::string_view::npos) return true;
  }
  return false;
}

void appendField(json::array& fields, std::string_view name, std::string_view value, bool hidden) {
  json::object& field = fields.emplace_back(json::object()).get_object();
  field["name"] = name;
  field["value"] = value;
  field["hidden"] = hidden;
}

// A time as the exports write it: ISO 8601 (KeePassXC) or milliseconds since 1970 (Firefox).
std::optional<std::int64_t> timeOf(std::string_view text) {
  if (const auto iso = isoMillis(text)) return iso;
  if (text.empty() || text.size() > 15) return std::nullopt;
  std::int64_t millis = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    millis = millis * 10 + (c - '0');
  }
  return millis;
}

// Returns -1 both for a non-digit and for a range that runs past the end, so callers can test one
// value. A sign is not a digit, so a result from valid text is never negative.
int digitsAt(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

json::object CsvImport::toJson() const {
  const auto rows = [](const std::vector<Row>& list) {
    json::array out;
    for (const Row& r : list) out.push_back(json::object{{"row", r.row}, {"reason", r.reason}});
    return out;
  };
  json::object out{{"imported", imported()},
                   {"logins", logins},
                   {"notes", notes},
                   {"codes", codes},
                   {"duplicates", duplicates},
                   {"skipped", rows(skipped)},
                   {"warnings", rows(warnings)}};
  if (database) {
    out["folders"] = folders;
    out["files"] = files;
  }
  return out;
}

CsvColumns::CsvColumns(const CsvRow& headerRow) {
  std::vector<std::string> header;
  header.reserve(headerRow.size());
  for (const SecretString& cell : headerRow) header.push_back(toLower(cell));
  for (std::size_t c = 0; c < kCount; ++c) {
    if (const auto found = findColumn(header, kColumns[c])) {
      positions_[c] = found->second;
      if (c == kGroup) groupHasRoot_ = found->first == "group";
    }
  }
  if (!positions_[kPass]) throw VaultError("Не нашёл колонку password");
  // Only Bitwarden's export says what kind a row is; a column of that name elsewhere may mean
  // anything.
  if (std::find(header.begin(), header.end(), "login_password") == header.end())
    positions_[kType].reset();
  if (positions_[kCreated]) createdName_ = std::string(headerRow[*positions_[kCreated]]);
  if (positions_[kModified]) modifiedName_ = std::string(headerRow[*positions_[kModified]]);
  if (positions_[kIcon]) {
    columnWarnings_.push_back("колонка «" + std::string(headerRow[*positions_[kIcon]]) +
                              "» не переносится: у записей Тайника нет номеров значков");
  }

  // Every other column, a second one of a name included, keeps its values as custom fields.
  std::vector<bool> used(header.size(), false);
  for (const auto& position : positions_) {
    if (position) used[*position] = true;
  }
  for (std::size_t c = 0; c < header.size(); ++c) {
    if (used[c]) continue;
    std::string name(trimmed(headerRow[c]));
    if (name.empty()) name = "Колонка " + std::to_string(c + 1);
    extras_.push_back({c, std::move(name), secretName(header[c])});
  }
}

CsvColumns::Mapped CsvColumns::map(CsvRow& row) const {
  std::array<SecretString, kCount> v;
  for (std::size_t c = 0; c < kCount; ++c) {
    if (positions_[c] && *positions_[c] < row.size()) v[c] = std::move(row[*positions_[c]]);
  }
  Mapped out;
  const std::string type = asciiLower(trimmed(v[kType]));
  if (!type.empty() && type != "login" && type != "note") {
    out.skipped = "тип «" + type + "» не переносится: Тайник хранит логины, заметки и коды";
    return out;
  }

  SecretString url = std::move(v[kUrl]);
  SecretString notes = std::move(v[kNotes]);
  // Bitwarden joins a login's several addresses with commas: the first is the site, the others
  // are its further addresses.
  json::array urls(wipingStorage());
  if (positions_[kType] && url.find(',') != SecretString::npos) {
    const std::size_t comma = url.find(',');
    std::string_view rest = std::string_view(url).substr(comma + 1);
    while (!rest.empty()) {
      const auto next = rest.find(',');
      if (const std::string_view one = trimmed(rest.substr(0, next)); !one.empty()) {
        urls.emplace_back(one);
      }
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    }
    url.resize(comma);
  }

  json::array fields = customFields(v[kFields]);

  std::string_view group = trimmed(v[kGroup]);
  bool recycled = false;
  if (groupHasRoot_) {
    const auto slash = group.find('/');
    group = slash == std::string_view::npos ? std::string_view() : group.substr(slash + 1);
    // What KeePassXC's recycle bin holds was thrown away: it goes to the trash, not among the
    // live logins, in the folder it had below the bin.
    const std::string_view top = group.substr(0, group.find('/'));
    if (std::find(kRecycleBins.begin(), kRecycleBins.end(), trimmed(top)) != kRecycleBins.end()) {
      recycled = true;
      group = top.size() == group.size() ? std::string_view() : group.substr(top.size() + 1);
    }
  }
  // An organisation's export names collections in place of a folder: the first is the folder,
  // and an item in several keeps their whole list as a field.
  if (group.empty() && !trimmed(v[kCollections]).empty()) {
    const std::string_view collections = trimmed(v[kCollections]);
    group = collections.substr(0, collections.find(','));
    if (collections.find(',') != std::string_view::npos)
      appendField(fields, "Коллекции", collections, false);
  }
  SecretString title(std::string_view(v[kTitle].empty() ? url : v[kTitle]));
  const std::string folder = tidyFolder(group);

  // A code the file gives as a column of its own becomes a one-time-code item beside the login;
  // an otpauth link the file keeps with the login (Safari, 1Password, Dashlane) becomes the
  // login's own code.
  std::optional<Item> code, ownCode;
  const auto readCode = [&](std::string_view text, std::optional<Item>& into) {
    if (text.empty()) return;
    into = codeFrom(text);
    if (into) return;
    // Kept where the user can still read it, rather than dropped.
    SecretString kept("Одноразовый код: ");
    kept += text;
    appendParagraph(notes, kept);
    out.warnings.push_back("одноразовый код не распознан, он сохранён в заметках");
  };
  readCode(trimmed(v[kTotp]), code);
  readCode(trimmed(v[kOtpLink]), ownCode);

  const bool noteRow =
      type == "note" || (v[kPass].empty() && v[kUser].empty() && !code && !ownCode);
  // A row of nothing but a title and text (how KeePassXC users keep notes) is a note.
  // Custom fields count as text: they were the notes' before items had fields.
  const bool text = !notes.empty() || !fields.empty();
  if (noteRow && type == "note" && title.empty() && !text) {
    out.skipped = "пустая заметка";
    return out;
  }
  if (noteRow && type != "note" && !text) {
    out.skipped = "нет ни пароля, ни имени пользователя";
    return out;
  }
  // Columns Tainik gives no meaning keep their values as fields of an item the row brings in;
  // they do not make one of a row that brings nothing else (the report names that row).
  for (const Extra& extra : extras_) {
    if (extra.position >= row.size()) continue;
    const SecretString& value = row[extra.position];
    if (!value.empty()) appendField(fields, extra.name, value, extra.hidden);
  }

  Item item(wipingStorage());
  item["t"] = noteRow ? "note" : "login";
  item["title"] = std::string_view(title);
  if (!noteRow) {
    item["user"] = std::string_view(v[kUser]);
    item["pass"] = std::string_view(v[kPass]);
    item["url"] = std::string_view(url);
    if (!urls.empty()) item["urls"] = std::move(urls);
  }
  item["notes"] = std::string_view(notes);
  if (!folder.empty()) item["folder"] = folder;
  if (truthy(v[kFavorite])) item["fav"] = true;
  const auto readTime = [&](Field column, const std::string& name, std::string_view key) {
    const std::string_view text = trimmed(v[column]);
    if (text.empty()) return;
    if (const auto at = timeOf(text)) {
      item[key] = *at;
    } else {
      out.warnings.push_back("время «" + name + "» не распознано, записано время импорта");
    }
  };
  readTime(kCreated, createdName_, "created");
  // When the file last changed the entry: its password is at least that old, and no older than
  // that can be said of it.
  readTime(kModified, modifiedName_, "modified");
  if (truthy(v[kReprompt])) {
    out.warnings.push_back(
        "повторный запрос мастер-пароля не переносится: в Тайнике запись открыта, пока открыто "
        "хранилище");
  }
  if (recycled) item["trashed"] = Vault::now();
  if (ownCode && !noteRow) {
    if (stringMember(*ownCode, "issuer").value_or("").empty())
      (*ownCode)["issuer"] = std::string_view(title);
    if (stringMember(*ownCode, "account").value_or("").empty())
      (*ownCode)["account"] = std::string_view(v[kUser]);
    item["otp"] = std::string_view(TOTP::linkOf(*ownCode));
  } else if (ownCode) {
    out.warnings.push_back("одноразовый код заметки не переносится");
  }

  if (code && !noteRow) {
    (*code)["t"] = "totp";
    (*code)["title"] = std::string_view(title);
    const auto issuer = stringMember(*code, "issuer");
    if (!issuer || issuer->empty()) (*code)["issuer"] = std::string_view(title);
    const auto account = stringMember(*code, "account");
    if (!account || account->empty()) (*code)["account"] = std::string_view(v[kUser]);
    if (!folder.empty()) (*code)["folder"] = folder;
    // The code is as old as its login, and was thrown away with it.
    for (std::string_view key : {"created", "modified", "trashed"}) {
      if (const json::value* at = item.if_contains(key)) (*code)[key] = *at;
    }
    out.code = std::move(code);
  }
  if (!fields.empty()) item["fields"] = std::move(fields);
  out.item = std::move(item);
  return out;
}

std::optional<SecretString> duplicateKey(const Item& item) {
  const auto kind = stringMember(item, "t");
  if (!kind || (*kind != "login" && *kind != "note")) return std::nullopt;
  const auto part = [&](std::string_view key) { return stringMember(item, key).value_or(""); };
  // The unit separator cannot be typed into any of these fields by accident.
  SecretString key(*kind);
  for (std::string_view k : *kind == "login"
                                ? std::array<std::string_view, 3>{"title", "user", "url"}
                                : std::array<std::string_view, 3>{"title", "notes", ""}) {
    if (k.empty()) continue;
    key += '\x1f';
    key += part(k);
  }
  // The same title in two folders is two items, and one in the trash is not one in use.
  key += '\x1f';
  key += part("folder");
  key += '\x1f';
  key += item.contains("trashed") ? 't' : '-';
  return key;
}

std::optional<std::int64_t> isoMillis(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS
  if (t.size() < 19 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != ' ') ||
      t[13] != ':' || t[16] != ':') {
    return std::nullopt;
  }
  const int year = digitsAt(t, 0, 4), month = digitsAt(t, 5, 2), day = digitsAt(t, 8, 2);
  const int hour = digitsAt(t, 11, 2), minute = digitsAt(t, 14, 2), second = digitsAt(t, 17, 2);
  // The lower bounds also catch the -1 of digitsAt, before month and day are cast to unsigned.
  // Their upper bounds are left to date.ok(). Second 60 admits a leap second and counts as the
  // start of the next minute.
  if (year < 1970 || month < 1 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 60) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(unsigned(month)),
                                         std::chrono::day(unsigned(day))};
  if (!date.ok()) return std::nullopt;
  std::size_t at = 19;
  std::int64_t millis = 0;
  if (at < t.size() && t[at] == '.') {
    // The scale runs 100, 10, 1, 0, so ".25" gives 200 + 50 = 250 and digits after the third add
    // nothing.
    std::int64_t scale = 100;
    for (++at; at < t.size() && t[at] >= '0' && t[at] <= '9'; ++at) {
      millis += (t[at] - '0') * scale;
      scale /= 10;
    }
  }
  std::int64_t offset = 0;  // minutes east of UTC; none written means UTC
  if (at < t.size() && t[at] == 'Z') {
    ++at;
  } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
    // For "+02:00" the hours start one past the sign and the minutes four past it; the colon
    // between them is checked separately.
    const int h = digitsAt(t, at + 1, 2), m = digitsAt(t, at + 4, 2);
    if (h < 0 || m < 0 || at + 3 >= t.size() || t[at + 3] != ':') return std::nullopt;
    offset = (t[at] == '+' ? 1 : -1) * (h * 60 + m);
    at += 6;
  }
  if (at != t.size()) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  // The offset is subtracted to reach UTC: 10:30 at +02:00 is 37800 - 7200 = 30600 seconds into
  // the day, the same as 08:30Z.
  const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset * 60;
  return seconds * 1000 + millis;
}

}  // namespace tainik

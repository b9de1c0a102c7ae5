#include <array>

#include "base/wiping_resource.hpp"
#include "base/unicode.hpp"
#include "vault/csv.hpp"
#include "vault/vault.hpp"

namespace tainik {
namespace {

struct Column {
  std::string_view key;
  std::array<std::string_view, 3> aliases;  // tried in order; empty slots unused
};

constexpr std::array<Column, 5> kColumns{{
    {"pass", {"password", "login_password", ""}},
    {"title", {"name", "title", "login_name"}},
    {"url", {"url", "login_uri", "website"}},
    {"user", {"username", "login_username", "user"}},
    {"notes", {"note", "notes", ""}},
}};

// The position of the column for `column` in the lower-cased header, if any alias is there.
std::optional<std::size_t> findColumn(const std::vector<std::string>& header, const Column& column) {
  for (std::string_view alias : column.aliases) {
    if (alias.empty()) continue;
    const auto it = std::find(header.begin(), header.end(), alias);
    if (it != header.end()) return static_cast<std::size_t>(it - header.begin());
  }
  return std::nullopt;
}

void appendQuoted(SecretString& out, std::string_view value) {
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

std::int64_t Vault::importCSV(std::string_view text) {
  std::vector<CsvRow> rows = parseCSV(text);
  if (rows.empty()) throw VaultError("Пустой файл");
  std::vector<std::string> header;
  header.reserve(rows.front().size());
  for (const SecretString& cell : rows.front()) header.push_back(toLower(cell));
  std::array<std::optional<std::size_t>, kColumns.size()> positions;
  for (std::size_t c = 0; c < kColumns.size(); ++c) positions[c] = findColumn(header, kColumns[c]);
  if (!positions[0]) throw VaultError("Не нашёл колонку password");

  // Saving row by row and writing the file after each would rewrite a growing file once per
  // row. Instead every row is saved in memory and the file is written once at the end; a row or
  // a write that fails takes the whole import back, so it lands whole or not at all.
  stored_.entries.reserve(stored_.entries.size() + rows.size());
  index_.reserve(stored_.entries.size() + rows.size());
  Undo undo = undoFromHere();
  std::int64_t count = 0;
  try {
    for (std::size_t r = 1; r < rows.size(); ++r) {
      CsvRow& row = rows[r];
      std::array<SecretString, kColumns.size()> values;
      for (std::size_t c = 0; c < kColumns.size(); ++c) {
        if (positions[c] && *positions[c] < row.size()) values[c] = std::move(row[*positions[c]]);
      }
      auto& [pass, name, url, user, notes] = values;
      if (pass.empty() && user.empty()) continue;
      Item item(wipingStorage());
      item["t"] = "login";
      item["title"] = std::string_view(name.empty() ? url : name);
      item["user"] = std::string_view(user);
      item["pass"] = std::string_view(pass);
      item["url"] = std::string_view(url);
      item["notes"] = std::string_view(notes);
      saveUnwritten(std::move(item), undo);
      ++count;
    }
  } catch (...) {
    takeBack(undo);
    throw;
  }
  if (count > 0) persistOrTakeBack(undo);
  return count;
}

SecretString Vault::exportCSV() const {
  SecretString out("name,url,username,password,note\n");
  for (const Item& item : list()) {
    if (stringMember(item, "t") != "login") continue;
    bool first = true;
    for (std::string_view key : {"title", "url", "user", "pass", "notes"}) {
      if (!first) out += ',';
      first = false;
      appendQuoted(out, stringMember(item, key).value_or(""));
    }
    out += '\n';
  }
  return out;
}

}  // namespace tainik

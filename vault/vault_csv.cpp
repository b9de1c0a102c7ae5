#include <array>

#include "base/secure.hpp"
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
std::optional<std::size_t> findColumn(const CsvRow& header, const Column& column) {
  for (std::string_view alias : column.aliases) {
    if (alias.empty()) continue;
    const auto it = std::find(header.begin(), header.end(), alias);
    if (it != header.end()) return static_cast<std::size_t>(it - header.begin());
  }
  return std::nullopt;
}

void appendQuoted(std::string& out, std::string_view value) {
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
  // The rows hold every imported password in the clear; wipe them however the import ends.
  struct WipeRows {
    std::vector<CsvRow>& rows;
    ~WipeRows() {
      for (CsvRow& row : rows)
        for (std::string& field : row) wipe(field);
    }
  } wipeRows{rows};
  if (rows.empty()) throw VaultError("Пустой файл");
  CsvRow header = rows.front();
  for (std::string& cell : header) cell = toLower(cell);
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
      std::array<std::string, kColumns.size()> values;
      for (std::size_t c = 0; c < kColumns.size(); ++c) {
        if (positions[c] && *positions[c] < row.size()) values[c] = std::move(row[*positions[c]]);
      }
      auto& [pass, name, url, user, notes] = values;
      if (pass.empty() && user.empty()) continue;
      Item item;
      item["t"] = "login";
      item["title"] = name.empty() ? url : name;
      item["user"] = user;
      item["pass"] = pass;
      item["url"] = url;
      item["notes"] = notes;
      wipe(pass);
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

std::string Vault::exportCSV() const {
  std::string out = "name,url,username,password,note\n";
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

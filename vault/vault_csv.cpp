#include <algorithm>
#include <unordered_set>

#include "base/unicode.hpp"
#include "base/wiping_resource.hpp"
#include "vault/csv.hpp"
#include "vault/csv_import.hpp"
#include "vault/item_past.hpp"
#include "vault/vault.hpp"

namespace tainik {
namespace {

struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

void appendQuoted(SecretString& out, std::string_view value) {
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

CsvImport Vault::importCSV(std::string_view text) {
  // Row by row: a list of all the rows' fields would be one more copy of the whole file.
  CsvReader reader(text);
  CsvRow row;
  if (!reader.next(row)) throw VaultError("Пустой файл");
  const CsvColumns columns(row);
  // At most one row a line, for the room taken below.
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;

  // What the vault holds already, so a second import of the same file brings nothing twice.
  // Items in the trash count only for rows that go to the trash: a login the user threw away
  // comes back from a file that still has it.
  std::unordered_set<SecretString, KeyHash, std::equal_to<>> present;
  present.reserve(plain_.size() + lines);
  for (const Entry& entry : stored_.entries) {
    const json::object* item = entry.deleted ? nullptr : plain_.find(entry.id);
    if (item == nullptr) continue;
    if (auto key = duplicateKey(*item)) present.insert(std::move(*key));
  }

  // Saving row by row and writing the file after each would rewrite a growing file once per
  // row. Instead every row is saved in memory and the file is written once at the end; a row or
  // a write that fails takes the whole import back, so it lands whole or not at all.
  stored_.entries.reserve(stored_.entries.size() + lines);
  index_.reserve(stored_.entries.size() + lines);
  plain_.reserve(plain_.size() + lines);
  Undo undo = undoFromHere();
  CsvImport report;
  for (const std::string& warning : columns.columnWarnings())
    report.warnings.push_back({1, warning});
  try {
    for (std::int64_t number = 2; reader.next(row); ++number) {
      CsvColumns::Mapped mapped = columns.map(row);
      if (!mapped.item) {
        report.skipped.push_back({number, std::move(mapped.skipped)});
        continue;
      }
      // Only what was there before counts: two equal rows of one file are both brought in, as
      // they may differ in what is not compared (a password), and nothing is lost.
      if (!present.empty() &&
          present.contains(duplicateKey(*mapped.item).value_or(SecretString()))) {
        ++report.duplicates;
        continue;
      }
      for (std::string& warning : mapped.warnings)
        report.warnings.push_back({number, std::move(warning)});
      const bool note = stringMember(*mapped.item, "t") == "note";
      saveUnwritten(std::move(*mapped.item), undo);
      ++(note ? report.notes : report.logins);
      if (mapped.code) {
        saveUnwritten(std::move(*mapped.code), undo);
        ++report.codes;
      }
    }
  } catch (...) {
    takeBack(undo);
    throw;
  }
  if (report.imported() > 0) persistOrTakeBack(undo);
  return report;
}

SecretString Vault::exportCSV() const {
  SecretString out("name,url,username,password,note\n");
  for (const Item& item : list()) {
    if (stringMember(item, "t") != "login" || isTrashed(item)) continue;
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

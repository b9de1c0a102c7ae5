#include "vault/csv.hpp"

#include <algorithm>

namespace tainik {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool anyNonEmpty(const CsvRow& row) {
  return std::any_of(row.begin(), row.end(), [](const SecretString& f) { return !f.empty(); });
}

}  // namespace

std::vector<CsvRow> parseCSV(std::string_view text) {
  // Spreadsheet programs start their UTF-8 exports with a byte-order mark; left in place it
  // would become part of the first header name.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());

  std::vector<CsvRow> rows;
  CsvRow row;
  SecretString field;
  bool quoted = false;
  const auto endRow = [&] {
    row.push_back(std::move(field));
    field.clear();
    if (anyNonEmpty(row)) rows.push_back(std::move(row));
    row.clear();
  };

  // Walking bytes is walking characters here: the delimiters are all ASCII, and UTF-8 never
  // uses an ASCII byte inside a multi-byte character.
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      c = '\n';
      ++i;
    }
    if (quoted) {
      if (c != '"') {
        field.push_back(c);
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        quoted = true;
        break;
      case ',':
        row.push_back(std::move(field));
        field.clear();
        break;
      case '\n':
        endRow();
        break;
      default:
        field.push_back(c);
    }
  }
  endRow();
  return rows;
}

}  // namespace tainik

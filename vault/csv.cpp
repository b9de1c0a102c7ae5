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
  std::vector<CsvRow> rows;
  CsvReader reader(text);
  for (CsvRow row; reader.next(row); row = CsvRow()) rows.push_back(std::move(row));
  return rows;
}

CsvReader::CsvReader(std::string_view text) : text_(text) {
  // Spreadsheet programs start their UTF-8 exports with a byte-order mark; left in place it
  // would become part of the first header name.
  if (text_.starts_with(kByteOrderMark)) text_.remove_prefix(kByteOrderMark.size());
}

bool CsvReader::next(CsvRow& row) {
  // Walking bytes is walking characters here: the delimiters are all ASCII, and UTF-8 never
  // uses an ASCII byte inside a multi-byte character. Ordinary bytes are taken a run at a time.
  const std::string_view text = text_;
  while (!done_) {
    std::size_t fields = 0;
    const auto field = [&]() -> SecretString& {
      if (fields == row.size()) row.emplace_back();
      return row[fields];
    };
    field().clear();
    bool quoted = false;
    bool ended = false;
    while (at_ < text.size() && !ended) {
      const std::size_t run = std::min(
          text.find_first_of(quoted ? std::string_view("\"\r") : std::string_view("\",\n\r"), at_),
          text.size());
      field().append(text.substr(at_, run - at_));
      at_ = run;
      if (at_ == text.size()) break;
      char c = text[at_++];
      if (c == '\r') {
        if (at_ < text.size() && text[at_] == '\n') {
          c = '\n';
          ++at_;
        } else {
          field().push_back(c);  // a lone CR is ordinary text
          continue;
        }
      }
      if (quoted) {
        if (c != '"') {
          field().push_back(c);
        } else if (at_ < text.size() && text[at_] == '"') {
          field().push_back('"');
          ++at_;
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
          ++fields;
          field().clear();
          break;
        default:  // '\n'
          ended = true;
      }
    }
    if (!ended) done_ = true;
    row.resize(fields + 1);
    if (anyNonEmpty(row)) return true;
  }
  return false;
}

}  // namespace tainik

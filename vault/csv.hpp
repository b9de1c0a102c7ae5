#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/secret_string.hpp"

namespace tainik {

// Fields hold passwords, user names and notes in the clear.
using CsvRow = std::vector<SecretString>;

// Reads CSV text into rows of fields. Lenient by design, since the text comes from many
// programs: CRLF reads as LF, a lone CR is ordinary text, quotes may open in the middle of a
// field, an unterminated quote runs to the end, and rows whose fields are all empty are dropped.
// A UTF-8 byte-order mark at the very start is ignored. Never fails.
std::vector<CsvRow> parseCSV(std::string_view text);

// The same reading a row at a time, into a row whose fields it reuses: a file of many rows then
// needs no list of them all, and no new field for each row whose fields are not taken away.
class CsvReader {
 public:
  explicit CsvReader(std::string_view text);
  // The next row that has a non-empty field, into `row`; false when there is none.
  bool next(CsvRow& row);

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  bool done_ = false;
};

}  // namespace tainik

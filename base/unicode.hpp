#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tainik {

// Unicode services over ICU. Text is UTF-8 throughout; invalid sequences are treated as U+FFFD
// by the conversions, which never throw.

// Normalization Form KC (compatibility decomposition, then canonical composition).
std::string nfkc(std::string_view text);

// Number of user-perceived characters (extended grapheme clusters, UAX #29).
std::size_t graphemeCount(std::string_view text);

// Full case mapping, locale-independent (so "i" upper-cases to "I" everywhere).
std::string toUpper(std::string_view text);
std::string toLower(std::string_view text);

bool isValidUtf8(std::string_view text);

}  // namespace tainik

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret_string.hpp"

namespace tainik {

// Unicode services over ICU. Text is UTF-8 throughout; invalid sequences are treated as U+FFFD
// by the conversions, which never throw.

// Normalization Form KC (compatibility decomposition, then canonical composition). Passwords
// go through it, so the result and every buffer on the way are wiped: ICU's own heap blocks too,
// as this library hands ICU an allocator that wipes (installed before main()).
SecretString nfkc(std::string_view text);

// Number of user-perceived characters (extended grapheme clusters, UAX #29).
std::size_t graphemeCount(std::string_view text);

// Full case mapping, locale-independent (so "i" upper-cases to "I" everywhere).
std::string toUpper(std::string_view text);
std::string toLower(std::string_view text);

bool isValidUtf8(std::string_view text);

}  // namespace tainik

#pragma once

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tainik {

namespace json = boost::json;

// A JSON number that holds a whole value within the signed 64-bit range (1, -3, 1.0, 1e3),
// or nothing for fractions, out-of-range values and every other JSON type.
std::optional<std::int64_t> wholeNumber(const json::value& v);

// The string member `key` of `o`, or nothing when it is missing or not a string.
std::optional<std::string_view> stringMember(const json::object& o, std::string_view key);

// Whether every number in `v`, at any depth, is finite. Boost.JSON reads a number beyond the
// double range (1e400) as infinity and writes it back as `Infinity`, which is not JSON: text
// that holds one would come back from every later write as a document nothing can read. Each
// place where JSON comes in from outside refuses such values with this check.
bool isFiniteJson(const json::value& v);
bool isFiniteJson(const json::object& o);
// Removes the members of `o` that fail isFiniteJson: for files that are read, changed and
// written back, where such a value would make the whole file unreadable.
void eraseNonFinite(json::object& o);

// Compact JSON text (no indentation, no line breaks).
std::string compact(const json::value& v);

// Appends `text` as a JSON string literal, quotes included.
void appendJsonString(std::string& out, std::string_view text);

// Parses a whole document; nothing when the text is not exactly one JSON value.
std::optional<json::value> parseJson(std::string_view text);

}  // namespace tainik

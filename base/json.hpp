#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace tainik {

namespace json = boost::json;

// A JSON number that holds a whole value within the signed 64-bit range (1, -3, 1.0, 1e3),
// or nothing for fractions, out-of-range values and every other JSON type.
std::optional<std::int64_t> wholeNumber(const json::value& v);

// Conversions shared by the settings and the bridge's argument rules. An integer is a whole JSON
// number; a boolean is true/false or the numbers 1/0.
std::optional<std::int64_t> toInteger(const json::value& v);
std::optional<bool> toBoolean(const json::value& v);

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

namespace detail {

// Whether none of the eight bytes of `w` needs an escape (a control character, '"' or '\\'):
// the vault's sealed records and most item text are long runs of such bytes, and testing eight
// at a time makes writing a large vault several times faster than looking at each one.
inline bool plainWord(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto hasZeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const std::uint64_t belowSpace = (w - kOnes * 0x20) & ~w & kHighs;
  return (belowSpace | hasZeroByte(w ^ (kOnes * '"')) | hasZeroByte(w ^ (kOnes * '\\'))) == 0;
}

}  // namespace detail

// Appends `text` as a JSON string literal, quotes included, to a std::string or a SecretString.
template <class Text>
void appendJsonString(Text& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of characters that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    while (i + 8 <= text.size()) {
      std::uint64_t w;
      std::memcpy(&w, text.data() + i, 8);
      if (!detail::plainWord(w)) break;
      i += 8;
    }
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

// Parses a whole document; nothing when the text is not exactly one JSON value.
std::optional<json::value> parseJson(std::string_view text);

}  // namespace tainik

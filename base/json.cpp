#include "base/json.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace tainik {

std::optional<std::int64_t> wholeNumber(const json::value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64()) {
    if (v.get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(v.get_uint64());
  }
  if (v.is_double()) {
    const double d = v.get_double();
    // 2^63 is exactly representable; every double below it in magnitude converts safely.
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
        d < 9223372036854775808.0) {
      return static_cast<std::int64_t>(d);
    }
  }
  return std::nullopt;
}

namespace {

// Walks with an explicit stack: values built in code are not bound by the parser's depth limit.
bool allFinite(std::vector<const json::value*>& pending) {
  while (!pending.empty()) {
    const json::value* v = pending.back();
    pending.pop_back();
    switch (v->kind()) {
      case json::kind::double_:
        if (!std::isfinite(v->get_double())) return false;
        break;
      case json::kind::array:
        for (const json::value& element : v->get_array()) pending.push_back(&element);
        break;
      case json::kind::object:
        for (const auto& member : v->get_object()) pending.push_back(&member.value());
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

bool isFiniteJson(const json::value& v) {
  std::vector<const json::value*> pending{&v};
  return allFinite(pending);
}

bool isFiniteJson(const json::object& o) {
  std::vector<const json::value*> pending;
  pending.reserve(o.size());
  for (const auto& member : o) pending.push_back(&member.value());
  return allFinite(pending);
}

void eraseNonFinite(json::object& o) {
  std::vector<std::string> bad;
  for (const auto& member : o) {
    if (!isFiniteJson(member.value())) bad.emplace_back(member.key());
  }
  for (const std::string& key : bad) o.erase(key);
}

std::optional<std::string_view> stringMember(const json::object& o, std::string_view key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->value().is_string()) return std::nullopt;
  const json::string& s = it->value().get_string();
  return std::string_view(s.data(), s.size());
}

std::string compact(const json::value& v) { return json::serialize(v); }

namespace {

// Whether none of the eight bytes of `w` needs an escape (a control character, '"' or '\\'):
// the vault's sealed records and most item text are long runs of such bytes, and testing eight
// at a time makes writing a large vault several times faster than looking at each one.
bool plainWord(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto hasZeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const std::uint64_t belowSpace = (w - kOnes * 0x20) & ~w & kHighs;
  return (belowSpace | hasZeroByte(w ^ (kOnes * '"')) | hasZeroByte(w ^ (kOnes * '\\'))) == 0;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of characters that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    while (i + 8 <= text.size()) {
      std::uint64_t w;
      std::memcpy(&w, text.data() + i, 8);
      if (!plainWord(w)) break;
      i += 8;
    }
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

std::optional<json::value> parseJson(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return std::nullopt;
  return v;
}

}  // namespace tainik

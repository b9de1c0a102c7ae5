/*
 * Reads JSON values leniently as integers and booleans, finds and removes numbers that are not
 * finite, and wraps parsing and serializing. The readers answer nothing for a value that does not
 * fit, instead of throwing or rounding. Both isFiniteJson forms only fill the first list of
 * pending values and share the walk in allFinite.
 */
#include "base/json.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace tainik {

// The kind of number does not matter, only its value: 3.0 gives 3, while 3.5, the string "3" and
// an unsigned 2^63 give nothing.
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

std::optional<std::int64_t> toInteger(const json::value& v) { return wholeNumber(v); }

std::optional<bool> toBoolean(const json::value& v) {
  if (v.is_bool()) return v.get_bool();
  const auto n = wholeNumber(v);
  // An empty optional equals neither 0 nor 1, so it falls through to nothing; 1.0 counts as true,
  // and 2 gives nothing.
  if (n == 0 || n == 1) return *n == 1;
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
  // Keys are copied first, since erasing during the loop would upset its iterators. A member goes
  // whole even when the bad number is deep inside it: with "a" holding [1, infinity] and "b"
  // holding 2, only "b" stays.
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
  // The view points into `o` and lasts only while that member is unchanged. An empty string is
  // still a result, unlike a missing key.
  return std::string_view(s.data(), s.size());
}

std::string compact(const json::value& v) { return json::serialize(v); }

std::optional<json::value> parseJson(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return std::nullopt;
  return v;
}

}  // namespace tainik

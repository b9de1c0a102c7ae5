/*
 * Turns the JSON objects the service answers with into plain structs. The helpers look up one
 * member by key and treat a wrong type like a missing one; the readers then choose the fallback,
 * such as an empty text, 0 or the position the caller passed in. No state is kept between calls.
 */
#include "service/hub_answers.hpp"

namespace tainik {
namespace {

std::string text(const json::object& o, std::string_view key) {
  return std::string(stringMember(o, key).value_or(""));
}

// A JSON integer; a fractional number is not one.
std::optional<std::int64_t> integer(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) return wholeNumber(*v);
  return std::nullopt;
}

// Any number, cut to its integer part.
std::optional<std::int64_t> truncated(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return std::nullopt;
  if (v->is_double()) {
    const double d = v->get_double();
    // Both bounds are exact doubles, and the upper one, 2^63, is excluded because it does not fit
    // in int64. The check must come before the cast, which is undefined for a value out of range;
    // NaN fails it too. 1500.9 becomes 1500.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
  }
  return integer(o, key);
}

bool flag(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v != nullptr && v->is_bool() && v->get_bool();
}

// The objects of an array member; nothing at all when any element is not an object.
std::vector<const json::object*> objects(const json::object& o, std::string_view key) {
  // The pointers lead into `o`, so they are good only while it lives unchanged.
  std::vector<const json::object*> out;
  const json::value* v = o.if_contains(key);
  if (v == nullptr || !v->is_array()) return out;
  for (const json::value& element : v->get_array()) {
    if (!element.is_object()) return {};
    out.push_back(&element.get_object());
  }
  return out;
}

}  // namespace

SignIn readSignIn(const json::object& answer) {
  return {text(answer, "token"), text(answer, "email")};
}

PullPage readPullPage(const json::object& answer, std::int64_t since) {
  PullPage page;
  for (const json::object* item : objects(answer, "items")) {
    page.items.push_back({text(*item, "id"), integer(*item, "seq").value_or(0),
                          truncated(*item, "updated").value_or(0), flag(*item, "deleted"),
                          text(*item, "blob")});
  }
  // Without a usable cursor the caller keeps its position instead of falling back to 0.
  page.cursor = integer(answer, "cursor").value_or(since);
  page.more = flag(answer, "more");
  return page;
}

PushAnswer readPushAnswer(const json::object& answer) {
  PushAnswer out;
  for (const json::object* result : objects(answer, "results")) {
    out.results.push_back({text(*result, "id"), integer(*result, "seq").value_or(0)});
  }
  // Stays empty when absent, so that no new position differs from position 0.
  out.cursor = integer(answer, "cursor");
  return out;
}

}  // namespace tainik

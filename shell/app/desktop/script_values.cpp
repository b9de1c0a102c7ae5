#include "shell/app/desktop/script_values.hpp"

#include <jsc/jsc.h>

#include <cmath>
#include <cstring>
#include <optional>

#include "base/secure.hpp"
#include "base/wiping_resource.hpp"

namespace tainik {
namespace {

// Far deeper than any request (an item inside its arguments is three levels down), and shallow
// enough for the stack; it also ends a cycle.
constexpr int kMaxDepth = 32;

// A script value owned for the length of a scope.
struct Owned {
  JSCValue* value;
  ~Owned() { g_object_unref(value); }
};

// Nothing for a value JSON.stringify leaves out of an object (undefined, a function); nullptr in
// `failed` when the value cannot be taken at all.
std::optional<json::value> convert(JSCValue* value, int depth, bool& failed) {
  const json::storage_ptr storage = wipingStorage();
  if (jsc_value_is_undefined(value) || jsc_value_is_function(value)) return std::nullopt;
  if (jsc_value_is_null(value)) return json::value(nullptr, storage);
  if (jsc_value_is_boolean(value))
    return json::value(jsc_value_to_boolean(value) != FALSE, storage);
  if (jsc_value_is_number(value)) {
    const double number = jsc_value_to_double(value);
    if (!std::isfinite(number)) return json::value(nullptr, storage);
    // Whole numbers as a JSON reader would give them back; beyond 2^53 the text JSON.stringify
    // writes is itself rounded, and the number stays a double.
    if (number == std::trunc(number) && std::fabs(number) <= 9007199254740992.0) {
      return json::value(static_cast<std::int64_t>(number), storage);
    }
    return json::value(number, storage);
  }
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    if (text == nullptr) return std::nullopt;
    const std::size_t size = std::strlen(text);
    json::value out(json::string_view(text, size), storage);
    wipe(text, size);
    g_free(text);
    return out;
  }
  if (depth >= kMaxDepth || !jsc_value_is_object(value)) {
    failed = true;
    return std::nullopt;
  }
  if (jsc_value_is_array(value)) {
    json::array out(storage);
    const Owned length{jsc_value_object_get_property(value, "length")};
    const double count = jsc_value_to_double(length.value);
    for (guint i = 0; i < count && !failed; ++i) {
      const Owned element{jsc_value_object_get_property_at_index(value, i)};
      std::optional<json::value> item = convert(element.value, depth + 1, failed);
      out.push_back(item ? std::move(*item) : json::value(nullptr, storage));
    }
    return json::value(std::move(out));
  }
  json::object out(storage);
  gchar** names = jsc_value_object_enumerate_properties(value);
  for (gchar** name = names; name != nullptr && *name != nullptr && !failed; ++name) {
    const Owned member{jsc_value_object_get_property(value, *name)};
    if (std::optional<json::value> item = convert(member.value, depth + 1, failed)) {
      out[*name] = std::move(*item);
    }
  }
  g_strfreev(names);
  return json::value(std::move(out));
}

}  // namespace

json::value jsonOfScriptValue(JSCValue* value) {
  bool failed = false;
  std::optional<json::value> out = convert(value, 0, failed);
  if (failed || !out) return nullptr;
  return std::move(*out);
}

}  // namespace tainik

/*
 * Builds the typed reads on value(), so stored values and defaults convert alike.
 */
#include "platform/settings_store.hpp"

namespace tainik {

std::int64_t SettingsStore::integer(std::string_view key) const {
  const auto v = value(key);
  return v ? toInteger(*v).value_or(0) : 0;
}

bool SettingsStore::boolean(std::string_view key) const {
  const auto v = value(key);
  return v ? toBoolean(*v).value_or(false) : false;
}

std::optional<std::string> SettingsStore::string(std::string_view key) const {
  const auto v = value(key);
  // Unlike the other two reads, this one converts nothing: a stored number reads as nothing.
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

}  // namespace tainik

/*
 * Keeps two JSON layers: value() searches stored_ before defaults_, while set() changes stored_
 * alone and then passes all of it to save().
 */
#include "platform/layered_settings.hpp"

#include <utility>

namespace tainik {

void LayeredSettings::registerDefaults(const json::object& defaults) {
  for (const auto& [key, value] : defaults) defaults_[key] = value;
}

std::optional<json::value> LayeredSettings::value(std::string_view key) const {
  if (const auto* v = stored_.if_contains(key)) return *v;
  if (const auto* v = defaults_.if_contains(key)) return *v;
  return std::nullopt;
}

void LayeredSettings::set(std::string_view key, std::optional<json::value> value) {
  if (value) {
    // A JSON null is stored like any value and hides the default.
    stored_[key] = std::move(*value);
  } else if (!stored_.erase(key)) {
    return;
  }
  save(stored_);
}

}  // namespace tainik

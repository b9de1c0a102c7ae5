#pragma once

#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "platform/settings_store.hpp"

namespace tainik {

// The layering every settings store shares: a stored value wins over a registered default, and
// removing it brings the default back. Where the stored values live is the subclass's business;
// it hears of every change that needs saving.
class LayeredSettings : public SettingsStore {
 public:
  void registerDefaults(const json::object& defaults) final;
  std::optional<json::value> value(std::string_view key) const final;
  void set(std::string_view key, std::optional<json::value> value) final;

 protected:
  explicit LayeredSettings(json::object stored = {}) : stored_(std::move(stored)) {}
  // After a change, with all stored values; removing a key that held nothing is no change.
  virtual void save(const json::object& stored) = 0;

 private:
  json::object defaults_;
  json::object stored_;
};

}  // namespace tainik

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace tainik {

// A persistent key-value store with registered defaults. A key that holds no stored value reads
// as its registered default; defaults are kept in memory only and registered anew at each start.
// Loop thread only. Writes are durable and never fail visibly.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual void registerDefaults(const json::object& defaults) = 0;
  // The stored value, else the registered default, else nothing.
  virtual std::optional<json::value> value(std::string_view key) const = 0;
  // Stores `value` under `key`; nothing removes the stored value.
  virtual void set(std::string_view key, std::optional<json::value> value) = 0;

  // Typed reads: a value that does not convert (toInteger, toBoolean in base/json.hpp) reads as
  // 0, false or nothing.
  std::int64_t integer(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<std::string> string(std::string_view key) const;
};

}  // namespace tainik

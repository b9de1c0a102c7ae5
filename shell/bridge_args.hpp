#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/secret_string.hpp"

namespace tainik {

// How the bridge reads a request's arguments: leniently. A missing or mistyped value takes the
// default and is never an error by itself.
struct BridgeArgs {
  const json::object& args;

  // The string under `key`, or "" when it is missing or not a string.
  std::string string(std::string_view key) const;
  // The same for a string that may be secret (a password, a text to copy or import): a copy
  // that wipes itself, or a view into the arguments, which live in wiping storage.
  SecretString secret(std::string_view key) const;
  std::string_view view(std::string_view key) const;
  // The value under `key` when it converts, else `fallback`.
  std::int64_t integer(std::string_view key, std::int64_t fallback) const;
  bool boolean(std::string_view key, bool fallback) const;
  // The strings of the array under `key`, other members skipped; none when it is no array.
  std::vector<std::string> strings(std::string_view key) const;
  // The object under `key`, or an empty one, in wiping storage: items hold secrets.
  json::object object(std::string_view key) const;
};

}  // namespace tainik

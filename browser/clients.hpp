#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/secret_string.hpp"

namespace tainik {

// One browser allowed to ask for logins: the name it was given when the user allowed it (the
// protocol's association `id`), the public half of the identification key it made then, and when
// it was added and last used (ms since 1970).
struct BrowserClient {
  std::string name;
  std::string key;  // base64, as the extension sends it
  std::int64_t added = 0;
  std::int64_t used = 0;
  // How the page names it (browser.forget): derived from the key, so it says nothing of it and
  // stays the same however the browser is renamed.
  std::string id() const;
};

// What this computer keeps for the browsers, sealed in the vault as one local record
// (Vault::localRecord): the database hash the extension files its associations under, and the
// browsers allowed. The hash is random, made once: stable across unlocks and password changes,
// and meaningless.
struct BrowserRecord {
  static constexpr std::string_view kRecordId = "_browser";

  std::string hash;  // 64 hex digits
  std::vector<BrowserClient> clients;

  static BrowserRecord fresh();
  // Nothing when the text is not such a record.
  static std::optional<BrowserRecord> parse(std::string_view text);
  SecretString toJson() const;

  const BrowserClient* find(std::string_view name, std::string_view key) const;
  BrowserClient* byName(std::string_view name);
  // A name no client has: `wanted`, or "wanted (2)", "(3)"…
  std::string freeName(std::string_view wanted) const;
};

}  // namespace tainik

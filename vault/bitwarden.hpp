#pragma once

#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "base/secret_string.hpp"

namespace tainik {

// Bitwarden's JSON exports. The plain one is read as it stands; the password-protected one
// ("encrypted": true, "passwordProtected": true) is opened with the file's password: PBKDF2-SHA256
// or Argon2id, stretched by HKDF into an AES-256-CBC key and an HMAC-SHA256 key for its
// "2.<iv>|<data>|<mac>" strings. Pure work for a worker; Vault::importBitwarden saves the items.

// Whether `text` is one of these exports (a JSON object with "encrypted" and items or data).
bool looksLikeBitwarden(std::string_view text);
// Whether it is the password-protected kind, which needs a password.
bool bitwardenNeedsPassword(const json::object& file);

// The plain export: the file itself, or what its password opens. Throws VaultError: not JSON,
// an export encrypted with the account's key (it cannot be opened outside that account), a
// wrong password, a damaged file, key derivation beyond sane limits.
json::object readBitwarden(std::string_view text, const std::optional<SecretString>& password);

// The key derivation's and cipher's parts, for tests that make files as the exporter does.
SecretString bitwardenSeal(std::string_view plain, std::string_view password, std::string_view salt,
                           std::uint32_t iterations);

}  // namespace tainik

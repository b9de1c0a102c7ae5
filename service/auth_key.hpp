#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/secret_string.hpp"

namespace tainik::Crypto {

// Marks the derivation of the account's authentication key; every client of one service must
// use the same label, so it never changes.
inline constexpr std::string_view kAuthKeyLabel = "tainikkey";
inline constexpr std::uint32_t kAuthKeyIterations = 200000;

// What the service receives in place of the account password: PBKDF2-HMAC-SHA256 of the NFKC
// password, salted with the label and the lower-cased login, 32 bytes as lower-case hex. The
// same login in any letter case and the same password in any compatible form give the same key.
// Slow by design: run it on a worker.
SecretString authKey(std::string_view login, std::string_view password);

}  // namespace tainik::Crypto

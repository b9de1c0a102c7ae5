#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/secret_string.hpp"

namespace tainik::TOTP {

// What a code is computed from, read from a link a login keeps as its own one-time code or from
// a one-time-code item.
struct CodeParams {
  SecretString secret;  // Base32
  std::int64_t digits = 6;
  std::int64_t period = 30;
  std::string algo = "SHA1";
  // Steam's codes: five characters of its own alphabet from the same HMAC-SHA-1 truncation.
  bool steam = false;
};

// An otpauth://totp link (with "encoder=steam" for Steam's codes) or "steam://<Base32 secret>";
// nothing for any other text or a secret that is not Base32. Digits and period are as the link
// says, unchecked: the code computation decides whether they give a code.
std::optional<CodeParams> readLink(std::string_view link);

// The otpauth://totp link of a one-time-code item's keys (issuer, account, secret, digits, period,
// algorithm, and encoder=steam for Steam's codes), as a login keeps it as its own code.
SecretString linkOf(const json::object& item);

// The parameters of a one-time-code item ("secret", "digits", "period", "algo", and "encoder"
// "steam" for Steam's codes), a mistyped value counting as missing.
CodeParams readItem(const json::object& item);

}  // namespace tainik::TOTP

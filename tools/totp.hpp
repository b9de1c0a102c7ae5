#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/otp_link.hpp"
#include "base/otpauth.hpp"

// Time-based one-time passwords (RFC 6238 over the HOTP of RFC 4226). Every function is pure:
// the moment `at` is passed in as seconds since 1970 UTC (fractions allowed), so callers read the
// clock once and tests never depend on it. The link and Base32 readers, `parse` and `base32`, are
// in base/otpauth.hpp.
namespace tainik::TOTP {

// The code valid at `at`, `digits` decimal digits with leading zeros. `algo` "SHA256" or "SHA512"
// (any case) selects that HMAC; every other name means HMAC-SHA-1. Times before 1970 count as
// 1970. Gives nothing when the secret is not Base32 (see base32), `digits` is not 6, 7 or 8, or
// `period` is below 1.
std::optional<std::string> code(std::string_view secret, std::int64_t digits, std::int64_t period,
                                std::string_view algo, double at);

// Steam's code for the period that contains `at`: the same HMAC-SHA-1 truncation written as five
// characters of "23456789BCDFGHJKMNPQRTVWXY", least significant first. Nothing when the secret is
// not Base32 or the period is below 1.
std::optional<std::string> steamCode(std::string_view secret, std::int64_t period, double at);

// The code of a link's or an item's parameters (base/otp_link.hpp): Steam's or the standard one.
std::optional<std::string> code(const CodeParams& params, double at);

// The one-time-code item a link makes, as `parse` gives it, for the links people paste: an
// otpauth://totp link (with "encoder": "steam" and 5 digits when it names Steam's encoder) or a
// steam:// link. Nothing for any other text.
std::optional<boost::json::object> parseCodeLink(std::string_view link);

// Whole seconds left in the period that contains `at`: from 1 up to `period`, which it is at the
// first second of a period. Has no failure result; callers pass the period `code` accepted, and a
// period below 1 gives 0.
std::int64_t remaining(std::int64_t period, double at);

}  // namespace tainik::TOTP

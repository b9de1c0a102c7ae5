#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

// Time-based one-time passwords (RFC 6238 over the HOTP of RFC 4226). Every function is pure:
// the moment `at` is passed in as seconds since 1970 UTC (fractions allowed), so callers read the
// clock once and tests never depend on it.
namespace tainik::TOTP {

// Turns an otpauth://totp link into the dictionary of a one-time-code item with exactly the keys
// "t" ("totp"), "issuer", "account", "secret" (upper case, spaces removed), "digits" and "period"
// (int64, defaults 6 and 30, stored unchecked) and "algo" (upper case, default "SHA1").
// Surrounding white space is ignored. Gives nothing when the text is not a well-formed URI, the
// scheme is not exactly "otpauth" or the host not exactly "totp", or there is no `secret` that
// decodes as Base32.
std::optional<boost::json::object> parse(std::string_view link);

// Decodes Base32 (RFC 4648 alphabet) leniently as people type it: ASCII letters of either case,
// with spaces, hyphens and "=" anywhere. Trailing bits that do not fill a byte are dropped. Gives
// nothing for any other character (no letter outside ASCII stands for one inside it) or when not
// even one byte results.
std::optional<Bytes> base32(std::string_view text);

// The code valid at `at`, `digits` decimal digits with leading zeros. `algo` "SHA256" or "SHA512"
// (any case) selects that HMAC; every other name means HMAC-SHA-1. Times before 1970 count as
// 1970. Gives nothing when the secret is not Base32 (see base32), `digits` is not 6, 7 or 8, or
// `period` is below 1.
std::optional<std::string> code(std::string_view secret, std::int64_t digits, std::int64_t period,
                                std::string_view algo, double at);

// Whole seconds left in the period that contains `at`: from 1 up to `period`, which it is at the
// first second of a period. Has no failure result; callers pass the period `code` accepted, and a
// period below 1 gives 0.
std::int64_t remaining(std::int64_t period, double at);

}  // namespace tainik::TOTP

#pragma once

#include <boost/json.hpp>
#include <optional>
#include <string_view>

#include "base/bytes.hpp"

// The two input formats of one-time-code secrets: otpauth://totp links and Base32 text. They
// live below the vault because its CSV import reads both; the code computation that uses them is
// in tools/totp.hpp, which shares this namespace. Every function is pure.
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

}  // namespace tainik::TOTP

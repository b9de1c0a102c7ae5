#include "tools/totp.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>
#include <cmath>
#include <limits>

#include "base/secure.hpp"
#include "base/unicode.hpp"

namespace tainik::TOTP {
namespace {

const EVP_MD* digestFor(std::string_view algo) {
  const std::string name = toUpper(algo);
  if (name == "SHA256") return EVP_sha256();
  if (name == "SHA512") return EVP_sha512();
  return EVP_sha1();
}

// The 31-bit number of RFC 4226's dynamic truncation for the period that contains `at`; nothing
// when the secret is not Base32 or the period is below 1.
std::optional<std::uint32_t> truncated(std::string_view secret, std::int64_t period,
                                       std::string_view algo, double at) {
  std::optional<Bytes> key = base32(secret);
  if (!key) return std::nullopt;
  if (period < 1 || key->size() > INT_MAX) {
    wipe(*key);
    return std::nullopt;
  }

  // NaN and times before 1970 both count as 1970; a moment past the counter's range stays at its
  // end instead of wrapping.
  const double seconds = at > 0 ? at : 0;
  const double steps = std::floor(seconds / static_cast<double>(period));
  constexpr double kCounterEnd = 18446744073709551616.0;  // 2^64
  const std::uint64_t counter = steps < kCounterEnd ? static_cast<std::uint64_t>(steps)
                                                    : std::numeric_limits<std::uint64_t>::max();

  std::uint8_t message[8];
  for (int i = 0; i < 8; ++i) message[i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));

  std::uint8_t mac[EVP_MAX_MD_SIZE];
  unsigned int macSize = 0;
  const bool ok = HMAC(digestFor(algo), key->data(), static_cast<int>(key->size()), message,
                       sizeof message, mac, &macSize) != nullptr;
  wipe(*key);
  if (!ok) return std::nullopt;

  // Dynamic truncation, RFC 4226 section 5.3.
  const unsigned offset = mac[macSize - 1] & 0x0f;
  std::uint32_t number = (static_cast<std::uint32_t>(mac[offset] & 0x7f) << 24) |
                         (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                         (static_cast<std::uint32_t>(mac[offset + 2]) << 8) |
                         static_cast<std::uint32_t>(mac[offset + 3]);
  wipe(mac, sizeof mac);
  return number;
}

}  // namespace

std::optional<std::string> code(std::string_view secret, std::int64_t digits, std::int64_t period,
                                std::string_view algo, double at) {
  if (digits < 6 || digits > 8) return std::nullopt;
  const auto truncatedNumber = truncated(secret, period, algo, at);
  if (!truncatedNumber) return std::nullopt;
  std::uint32_t number = *truncatedNumber;
  std::string result(static_cast<std::size_t>(digits), '0');
  for (auto it = result.rbegin(); it != result.rend(); ++it) {
    *it = static_cast<char>('0' + number % 10);
    number /= 10;
  }
  return result;
}

std::optional<std::string> steamCode(std::string_view secret, std::int64_t period, double at) {
  const auto truncatedNumber = truncated(secret, period, "SHA1", at);
  if (!truncatedNumber) return std::nullopt;
  std::uint32_t number = *truncatedNumber;
  constexpr std::string_view kAlphabet = "23456789BCDFGHJKMNPQRTVWXY";
  std::string result;
  for (int i = 0; i < 5; ++i) {
    result += kAlphabet[number % kAlphabet.size()];
    number /= kAlphabet.size();
  }
  return result;
}

std::optional<std::string> code(const CodeParams& params, double at) {
  if (params.steam) return steamCode(params.secret, params.period, at);
  return code(params.secret, params.digits, params.period, params.algo, at);
}

std::optional<boost::json::object> parseCodeLink(std::string_view link) {
  const auto params = readLink(link);
  if (!params) return std::nullopt;
  auto item = parse(link);
  if (!item) {
    // steam://<secret>: the only other link that reads.
    item.emplace();
    (*item)["t"] = "totp";
    (*item)["issuer"] = "Steam";
    (*item)["account"] = "";
    (*item)["secret"] = std::string_view(params->secret);
    (*item)["period"] = 30;
    (*item)["algo"] = "SHA1";
  }
  if (params->steam) {
    (*item)["digits"] = 5;
    (*item)["encoder"] = "steam";
  }
  return item;
}

std::int64_t remaining(std::int64_t period, double at) {
  if (period < 1) return 0;
  // Truncation toward zero, clamped to the 64-bit range so that no double converts out of range.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  const double whole = std::trunc(at);
  std::int64_t seconds = 0;
  if (whole >= kLimit) {
    seconds = std::numeric_limits<std::int64_t>::max();
  } else if (whole < -kLimit) {
    seconds = std::numeric_limits<std::int64_t>::min();
  } else if (!std::isnan(whole)) {
    seconds = static_cast<std::int64_t>(whole);
  }
  // Before 1970 the C++ remainder is negative; the modulo of arithmetic keeps the result within
  // 1 to `period` there too.
  std::int64_t into = seconds % period;
  if (into < 0) into += period;
  return period - into;
}

}  // namespace tainik::TOTP

#include "tools/totp.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "base/secure.hpp"
#include "base/unicode.hpp"
#include "base/uri.hpp"

namespace tainik::TOTP {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::int64_t kDefaultDigits = 6;
constexpr std::int64_t kDefaultPeriod = 30;

// Links are pasted from anywhere, so besides ASCII blanks this also drops no-break spaces and
// the Unicode line separators that editors and chat programs leave around them.
std::string_view trimWhiteSpace(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  int32_t begin = 0;
  int32_t end = static_cast<int32_t>(text.size());
  while (begin < end) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, end, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(s, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string trimSpacesAndTabs(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(" \t") - first + 1));
}

// The label's issuer and account pieces. A colon that would end an empty piece is passed over,
// so ":alice" and "alice:" both name just an account; only the first colon after some text
// splits, which keeps colons inside an account name.
std::vector<std::string> labelPieces(std::string_view label) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] != ':') continue;
    if (i == start) {
      start = i + 1;
      continue;
    }
    std::vector<std::string> pieces{trimSpacesAndTabs(label.substr(start, i - start))};
    const std::string_view second = label.substr(i + 1);
    if (!second.empty()) pieces.push_back(trimSpacesAndTabs(second));
    return pieces;
  }
  if (start == label.size()) return {};
  return {trimSpacesAndTabs(label.substr(start))};
}

// A decimal integer with an optional sign that fits 64 bits; anything else means the default.
std::int64_t integerOr(const std::string* text, std::int64_t fallback) {
  if (text == nullptr || text->empty()) return fallback;
  std::string_view number = *text;
  std::string_view digits = number;
  if (digits[0] == '+' || digits[0] == '-') digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return fallback;
  }
  if (number[0] == '+') number.remove_prefix(1);  // from_chars takes "-" but not "+"
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return fallback;
  return value;
}

const EVP_MD* digestFor(std::string_view algo) {
  const std::string name = toUpper(algo);
  if (name == "SHA256") return EVP_sha256();
  if (name == "SHA512") return EVP_sha512();
  return EVP_sha1();
}

}  // namespace

std::optional<boost::json::object> parse(std::string_view link) {
  const std::optional<Uri> uri = parseUri(trimWhiteSpace(link));
  if (!uri || uri->scheme != "otpauth" || uri->host != "totp") return std::nullopt;

  std::vector<QueryItem> items;
  if (uri->query) items = queryItems(*uri->query);
  // The values hold the shared secret; clear them on every way out.
  const struct WipeValues {
    std::vector<QueryItem>& items;
    ~WipeValues() {
      for (QueryItem& i : items) wipe(i.value);
    }
  } wipeValues{items};
  for (QueryItem& item : items) item.name = toLower(item.name);
  // When a name repeats, the last occurrence counts.
  const auto item = [&items](std::string_view name) -> const std::string* {
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
      if (it->name == name) return &it->value;
    }
    return nullptr;
  };

  const std::string* secret = item("secret");
  if (secret == nullptr) return std::nullopt;
  std::optional<Bytes> key = base32(*secret);
  if (!key) return std::nullopt;
  wipe(*key);

  // The path is decoded twice because some issuers escape the label once more than needed; if
  // either pass fails, only the label is lost, not the link.
  std::string label;
  if (const std::optional<std::string> path = uri->decodedPath(); path && !path->empty()) {
    if (auto twice = percentDecode(std::string_view(*path).substr(1))) label = std::move(*twice);
  }
  const std::vector<std::string> pieces = labelPieces(label);

  std::string issuer;
  if (const std::string* value = item("issuer")) {
    issuer = *value;
  } else if (pieces.size() == 2) {
    issuer = pieces[0];
  }
  std::string account;
  if (!pieces.empty()) account = pieces.back();

  std::string storedSecret = toUpper(*secret);
  std::erase(storedSecret, ' ');

  const std::string* algorithm = item("algorithm");

  boost::json::object result;
  result["t"] = "totp";
  result["issuer"] = issuer;
  result["account"] = account;
  result["secret"] = storedSecret;
  result["digits"] = integerOr(item("digits"), kDefaultDigits);
  result["period"] = integerOr(item("period"), kDefaultPeriod);
  result["algo"] = algorithm != nullptr ? toUpper(*algorithm) : std::string("SHA1");
  wipe(storedSecret);
  return result;
}

std::optional<Bytes> base32(std::string_view text) {
  Bytes out;
  std::uint32_t accumulator = 0;
  int pending = 0;
  for (char c : text) {
    if (c == ' ' || c == '-' || c == '=') continue;
    // ASCII folding only: full Unicode case mapping would take "ſ", "ı" or "ﬀ" for "S", "I" or
    // "FF" and accept a secret nobody typed.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const std::size_t value = kAlphabet.find(c);
    if (value == std::string_view::npos) {
      accumulator = 0;
      wipe(out);
      return std::nullopt;
    }
    // At most 12 bits are ever pending, so older bits are masked off rather than shifted out.
    accumulator = ((accumulator << 5) | static_cast<std::uint32_t>(value)) & 0xfff;
    pending += 5;
    if (pending >= 8) {
      out.push_back(static_cast<std::uint8_t>(accumulator >> (pending - 8)));
      pending -= 8;
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> code(std::string_view secret, std::int64_t digits, std::int64_t period,
                                std::string_view algo, double at) {
  std::optional<Bytes> key = base32(secret);
  if (!key) return std::nullopt;
  if (digits < 6 || digits > 8 || period < 1 || key->size() > INT_MAX) {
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

  std::string result(static_cast<std::size_t>(digits), '0');
  for (auto it = result.rbegin(); it != result.rend(); ++it) {
    *it = static_cast<char>('0' + number % 10);
    number /= 10;
  }
  return result;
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

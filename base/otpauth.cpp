#include "base/otpauth.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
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

}  // namespace tainik::TOTP

#include "base/otp_link.hpp"

#include "base/otpauth.hpp"

namespace tainik::TOTP {
namespace {

// Folds ASCII letters only, so the result does not depend on the locale and other bytes must match
// exactly.
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Whether the link's query names Steam's encoder: the otpauth reader keeps to the standard keys.
bool steamEncoder(std::string_view link) {
  const auto query = link.find('?');
  if (query == std::string_view::npos) return false;
  std::string_view rest = link.substr(query + 1);
  bool steam = false;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    // Without a further "&", amp is npos and substr takes all that remains.
    const std::string_view item = rest.substr(0, amp);
    const auto eq = item.find('=');
    if (eq != std::string_view::npos && equalsNoCase(item.substr(0, eq), "encoder")) {
      steam = equalsNoCase(item.substr(eq + 1), "steam");  // the last one wins, as for any key
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return steam;
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  // The text has a non-blank here, so the second search cannot fail: "  ab " gives first 2, last
  // 3, length 2.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::optional<CodeParams> readLink(std::string_view link) {
  link = trimmed(link);
  constexpr std::string_view kSteam = "steam://";
  if (link.size() > kSteam.size() && equalsNoCase(link.substr(0, kSteam.size()), kSteam)) {
    const std::string_view secret = link.substr(kSteam.size());
    if (!base32(secret)) return std::nullopt;
    CodeParams params;
    for (char c : secret) {
      // base32 has passed the text, so beyond these three separators only Base32 letters and
      // digits are left.
      if (c == ' ' || c == '-' || c == '=') continue;
      params.secret += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    }
    params.digits = 5;
    params.steam = true;
    return params;
  }
  const auto parsed = parse(link);
  if (!parsed) return std::nullopt;
  CodeParams params = readItem(*parsed);
  // The parsed item has no encoder key, so readItem left steam false; five digits replace whatever
  // the link said.
  if (steamEncoder(link)) {
    params.steam = true;
    params.digits = 5;
  }
  return params;
}

SecretString linkOf(const json::object& item) {
  const auto encode = [](SecretString& out, std::string_view text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    // Unsigned, so that a byte above 0x7F indexes kHex within 0 to 15: 0xC3 becomes "%C3".
    for (unsigned char c : text) {
      const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
      if (plain) {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  };
  const CodeParams params = readItem(item);
  const std::string_view issuer = stringMember(item, "issuer").value_or("");
  const std::string_view account = stringMember(item, "account").value_or("");
  SecretString link("otpauth://totp/");
  if (!issuer.empty()) {
    encode(link, issuer);
    link += ':';
  }
  encode(link, account);
  link += "?secret=";
  encode(link, params.secret);
  // parse prefers this parameter to the issuer in the label.
  if (!issuer.empty()) {
    link += "&issuer=";
    encode(link, issuer);
  }
  link += "&digits=" + std::to_string(params.digits);
  link += "&period=" + std::to_string(params.period);
  link += "&algorithm=";
  encode(link, params.algo);
  if (params.steam) link += "&encoder=steam";
  return link;
}

// Never refuses an item: an empty one gives an empty secret, 6 digits, 30 seconds and SHA1.
CodeParams readItem(const json::object& item) {
  const auto whole = [&](std::string_view key, std::int64_t fallback) {
    const json::value* v = item.if_contains(key);
    return v == nullptr ? fallback : wholeNumber(*v).value_or(fallback);
  };
  CodeParams params;
  params.secret = SecretString(stringMember(item, "secret").value_or(""));
  params.period = whole("period", 30);
  params.digits = whole("digits", 6);
  params.algo = std::string(stringMember(item, "algo").value_or("SHA1"));
  // A missing encoder compares unequal, and the match is case-sensitive, unlike in a link.
  params.steam = stringMember(item, "encoder") == "steam";
  return params;
}

}  // namespace tainik::TOTP

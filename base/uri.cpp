#include "base/uri.hpp"

#include "base/unicode.hpp"

namespace tainik {
namespace {

// Character classes of RFC 3986 section 2 and appendix A. Written out rather than taken from
// <cctype> so that the locale can never widen them.
bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}
bool isPathChar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }
bool isUserinfoChar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; }
bool isRegNameChar(char c) { return isUnreserved(c) || isSubDelim(c); }
bool isSegmentOrSlash(char c) { return isPathChar(c) || c == '/'; }
bool isQueryChar(char c) { return isPathChar(c) || c == '/' || c == '?'; }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}

// True when s[i] is the "%" of a "%XY" escape.
bool isEscapeAt(std::string_view s, std::size_t i) {
  return i + 2 < s.size() && isHexDigit(s[i + 1]) && isHexDigit(s[i + 2]);
}

// True when every character is allowed or starts a well-formed "%XY" escape.
bool matches(std::string_view s, bool (*allowed)(char)) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (!isEscapeAt(s, i)) return false;
      i += 2;
    } else if (!allowed(s[i])) {
      return false;
    }
  }
  return true;
}

bool isScheme(std::string_view s) {
  if (s.empty() || !isAlpha(s[0])) return false;
  for (char c : s) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool allDigits(std::string_view s) {
  for (char c : s) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// dec-octet "." dec-octet "." dec-octet "." dec-octet, where a dec-octet is 0 to 255 without
// leading zeros.
bool isIpv4(std::string_view s) {
  int octets = 0;
  while (true) {
    const std::size_t dot = s.find('.');
    const std::string_view octet = s.substr(0, dot);
    if (octet.empty() || octet.size() > 3 || !allDigits(octet)) return false;
    if (octet.size() > 1 && octet[0] == '0') return false;
    int value = 0;
    for (char c : octet) value = value * 10 + (c - '0');
    if (value > 255) return false;
    ++octets;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return octets == 4;
}

bool isH16(std::string_view s) {
  if (s.empty() || s.size() > 4) return false;
  for (char c : s) {
    if (!isHexDigit(c)) return false;
  }
  return true;
}

// Counts the 16-bit groups of one side of an IPv6 address (around the "::"), or gives -1 when a
// group is malformed. Only the last group of the whole address may be a dotted IPv4 address,
// which stands for two groups.
int ipv6Groups(std::string_view s, bool endsAddress) {
  if (s.empty()) return 0;
  int groups = 0;
  while (true) {
    const std::size_t colon = s.find(':');
    const std::string_view group = s.substr(0, colon);
    const bool last = colon == std::string_view::npos;
    if (last && endsAddress && group.find('.') != std::string_view::npos) {
      return isIpv4(group) ? groups + 2 : -1;
    }
    if (!isH16(group)) return -1;
    ++groups;
    if (last) return groups;
    s.remove_prefix(colon + 1);
  }
}

bool isIpv6(std::string_view s) {
  const std::size_t gap = s.find("::");
  if (gap == std::string_view::npos) return ipv6Groups(s, true) == 8;
  const std::string_view before = s.substr(0, gap);
  const std::string_view after = s.substr(gap + 2);
  if (after.find("::") != std::string_view::npos) return false;
  const int left = ipv6Groups(before, false);
  const int right = ipv6Groups(after, true);
  // The "::" stands for at least one group.
  return left >= 0 && right >= 0 && left + right <= 7;
}

// "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
bool isIpvFuture(std::string_view s) {
  if (s.size() < 4 || (s[0] != 'v' && s[0] != 'V')) return false;
  const std::size_t dot = s.find('.', 1);
  if (dot == std::string_view::npos || dot == 1) return false;
  for (char c : s.substr(1, dot - 1)) {
    if (!isHexDigit(c)) return false;
  }
  const std::string_view rest = s.substr(dot + 1);
  if (rest.empty()) return false;
  for (char c : rest) {
    if (!isUserinfoChar(c)) return false;
  }
  return true;
}

bool parseAuthority(std::string_view authority, Uri& uri) {
  std::string_view hostPort = authority;
  if (const std::size_t at = authority.find('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    if (!matches(userinfo, isUserinfoChar)) return false;
    uri.userinfo = std::string(userinfo);
    hostPort = authority.substr(at + 1);
  }
  std::string_view host = hostPort;
  std::string_view rest;
  if (!hostPort.empty() && hostPort[0] == '[') {
    const std::size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view literal = hostPort.substr(1, close - 1);
    if (!isIpv6(literal) && !isIpvFuture(literal)) return false;
    host = hostPort.substr(0, close + 1);
    rest = hostPort.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
  } else {
    // A reg-name has no ":", so the first one starts the port.
    const std::size_t colon = hostPort.find(':');
    host = hostPort.substr(0, colon);
    if (colon != std::string_view::npos) rest = hostPort.substr(colon);
    if (!matches(host, isRegNameChar)) return false;
  }
  if (!rest.empty()) {
    const std::string_view port = rest.substr(1);
    if (!allDigits(port)) return false;
    uri.port = std::string(port);
  }
  uri.host = std::string(host);
  return true;
}

}  // namespace

std::optional<std::string> Uri::decodedPath() const { return percentDecode(path); }

std::optional<Uri> parseUri(std::string_view text) {
  Uri uri;
  std::string_view rest = text;

  // The first "#" ends everything else; before it, the first "?" ends the path (RFC 3986
  // section 3: neither may appear unescaped earlier in the reference).
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    const std::string_view fragment = rest.substr(hash + 1);
    if (!matches(fragment, isQueryChar)) return std::nullopt;
    uri.fragment = std::string(fragment);
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    const std::string_view query = rest.substr(question + 1);
    if (!matches(query, isQueryChar)) return std::nullopt;
    uri.query = std::string(query);
    rest = rest.substr(0, question);
  }

  // A ":" before the first "/" can only end a scheme: in a relative reference the first segment
  // may not hold one (path-noscheme), so an invalid scheme makes the whole text invalid.
  if (const std::size_t end = rest.find_first_of(":/");
      end != std::string_view::npos && rest[end] == ':') {
    const std::string_view scheme = rest.substr(0, end);
    if (!isScheme(scheme)) return std::nullopt;
    uri.scheme = std::string(scheme);
    rest.remove_prefix(end + 1);
  }

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    if (!parseAuthority(authority, uri)) return std::nullopt;
    uri.authority = std::string(authority);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }

  // What is left is path-abempty after an authority, otherwise path-absolute, path-rootless,
  // path-noscheme or path-empty; the splitting above already enforced what tells them apart.
  if (!matches(rest, isSegmentOrSlash)) return std::nullopt;
  uri.path = std::string(rest);
  return uri;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (!isEscapeAt(text, i)) return std::nullopt;
    out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
    i += 2;
  }
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

std::vector<QueryItem> queryItems(std::string_view query) {
  std::vector<QueryItem> items;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
      auto name = percentDecode(piece.substr(0, eq));
      auto value = percentDecode(piece.substr(eq + 1));
      if (name && value) items.push_back({std::move(*name), std::move(*value)});
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return items;
}

}  // namespace tainik

// The URI parser against RFC 3986: whatever it accepts splits exactly as the regular expression
// of Appendix B splits it, recomposes to the same text (section 5.3), holds only characters of
// the grammar with well-formed escapes, and decodes only to UTF-8.
#include <algorithm>
#include <cctype>

#include "base/unicode.hpp"
#include "base/uri.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace tainik;

namespace {

// ^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\?([^#]*))?(#(.*))?
Uri appendixB(std::string_view s) {
  Uri u;
  const std::size_t colon = s.find_first_of(":/?#");
  // The first delimiter has to be the colon, with at least one character before it: "a:b" has the
  // scheme "a", while "/a:b" and ":b" have none and keep the colon in the path.
  if (colon != std::string_view::npos && colon > 0 && s[colon] == ':') {
    u.scheme = std::string(s.substr(0, colon));
    s.remove_prefix(colon + 1);
  }
  if (s.starts_with("//")) {
    s.remove_prefix(2);
    // With no delimiter left, find_first_of gives npos, and min turns that into the rest of the
    // text.
    const std::size_t end = std::min(s.find_first_of("/?#"), s.size());
    u.authority = std::string(s.substr(0, end));
    s.remove_prefix(end);
  }
  const std::size_t pathEnd = std::min(s.find_first_of("?#"), s.size());
  u.path = std::string(s.substr(0, pathEnd));
  s.remove_prefix(pathEnd);
  // Only '#' ends the query, so "?x?y#f" gives "x?y". A bare "?" sets an empty query, which is not
  // the same as no query.
  if (s.starts_with('?')) {
    const std::size_t end = std::min(s.find('#'), s.size());
    u.query = std::string(s.substr(1, end - 1));
    s.remove_prefix(end);
  }
  if (s.starts_with('#')) u.fragment = std::string(s.substr(1));
  return u;
}

bool inGrammar(std::string_view s) {
  static constexpr std::string_view kOther = "-._~:/?#[]@!$&'()*+,;=";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // An escape needs two more characters: "%4" fails at i = 0 because 2 >= 2, while "%41" goes
      // on to the digit checks.
      if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
        return false;
      }
      // The two hex digits are not skipped; the next rounds accept them as ordinary alphanumerics.
      continue;
    }
    // Bytes from 0x80 up are refused first, so isalnum, whose answer depends on the locale,
    // decides only for ASCII.
    if (c >= 0x80 || !(std::isalnum(c) || kOther.find(static_cast<char>(c)) != kOther.npos)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asView(data, size);
  const std::optional<Uri> uri = parseUri(text);
  if (!uri) return 0;
  FUZZ_CHECK(inGrammar(text));
  // A second '#' would get through the other checks: inGrammar allows the character anywhere, and
  // the split puts everything after the first one into the fragment.
  FUZZ_CHECK(std::count(text.begin(), text.end(), '#') <= 1);

  const Uri split = appendixB(text);
  FUZZ_CHECK(uri->scheme == split.scheme);
  FUZZ_CHECK(uri->authority == split.authority);
  FUZZ_CHECK(uri->path == split.path);
  FUZZ_CHECK(uri->query == split.query);
  FUZZ_CHECK(uri->fragment == split.fragment);

  std::string recomposed;
  if (uri->scheme) {
    FUZZ_CHECK(!uri->scheme->empty() &&
               std::isalpha(static_cast<unsigned char>((*uri->scheme)[0])));
    recomposed += *uri->scheme + ":";
  }
  // The host is dereferenced below whenever there is an authority, so both must be present
  // together.
  FUZZ_CHECK(uri->host.has_value() == uri->authority.has_value());
  if (uri->authority) {
    // Rebuilt from its parts, so that "u@h:80" must come back from "u", "h" and "80" with nothing
    // lost or moved between them.
    std::string authority;
    if (uri->userinfo) authority += *uri->userinfo + "@";
    authority += *uri->host;
    if (uri->port) {
      // An empty port passes, as all_of holds for an empty range, and its colon is still written
      // back.
      FUZZ_CHECK(std::all_of(uri->port->begin(), uri->port->end(),
                             [](char c) { return c >= '0' && c <= '9'; }));
      authority += ":" + *uri->port;
    }
    FUZZ_CHECK(authority == *uri->authority);
    // With an authority the path is empty or absolute (section 3.3).
    FUZZ_CHECK(uri->path.empty() || uri->path[0] == '/');
    recomposed += "//" + authority;
  } else {
    // Without an authority, a path starting with "//" would be read as an authority once
    // recomposed.
    FUZZ_CHECK(!uri->path.starts_with("//"));
  }
  recomposed += uri->path;
  // Presence is tested, not emptiness, so that a trailing "?" or "#" with nothing after it is
  // written back too.
  if (uri->query) recomposed += "?" + *uri->query;
  if (uri->fragment) recomposed += "#" + *uri->fragment;
  FUZZ_CHECK(recomposed == text);

  if (const auto path = uri->decodedPath()) FUZZ_CHECK(isValidUtf8(*path));
  if (uri->query) {
    for (const QueryItem& item : queryItems(*uri->query)) {
      FUZZ_CHECK(isValidUtf8(item.name) && isValidUtf8(item.value));
    }
  }
  return 0;
}

#include "icons/icon_rules.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <curl/curl.h>
#include <pcre2.h>
#include <unicode/utf8.h>

#include <memory>

#include "base/bytes.hpp"
#include "base/unicode.hpp"

namespace tainik::icons {
namespace {

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isLabelChar(char c) { return isLower(c) || (c >= '0' && c <= '9') || c == '-'; }

// The page as UTF-8 with every invalid sequence (a cut at the end included) replaced by U+FFFD,
// so the links handed on are always valid text.
std::string decodeLeniently(std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::string out;
  out.reserve(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(
          bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct ContextFree {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Compiled once; PCRE2 code is read-only after compiling, so workers may share it.
pcre2_code* compile(const char* pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_CASELESS,
                       &error, &offset, nullptr);
}

const pcre2_code* tagPattern() {
  static const std::unique_ptr<pcre2_code, CodeFree> code(
      compile(R"(<link[^>]+rel=["'][^"']*icon[^"']*["'][^>]*>)"));
  return code.get();
}

const pcre2_code* addressPattern() {
  static const std::unique_ptr<pcre2_code, CodeFree> code(compile(R"(href=["']([^"']+)["'])"));
  return code.get();
}

// A safety net for a single match attempt; the search below keeps the total work linear.
constexpr std::uint32_t kMatchLimit = 1'000'000;

// The first match of `code` in `text` from `from` (only at `from` when `anchored`): the whole
// match's [start, end) and the first group's, when there is one.
struct Match {
  std::size_t start, end;
  std::optional<std::string_view> group;
};

std::optional<Match> find(const pcre2_code* code, std::string_view text, std::size_t from,
                          bool anchored, pcre2_match_context* context) {
  if (code == nullptr) return std::nullopt;
  std::unique_ptr<pcre2_match_data, MatchDataFree> data(
      pcre2_match_data_create_from_pattern(code, nullptr));
  if (!data) return std::nullopt;
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from,
                             anchored ? PCRE2_ANCHORED : 0, data.get(), context);
  if (rc <= 0) return std::nullopt;  // no match, or a limit hit
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  Match m{ovector[0], ovector[1], std::nullopt};
  if (rc >= 2 && ovector[2] != PCRE2_UNSET) {
    m.group = text.substr(ovector[2], ovector[3] - ovector[2]);
  }
  return m;
}

// Where the next "<link" (any case) begins, at or after `from`.
std::size_t findLinkStart(std::string_view text, std::size_t from) {
  constexpr std::string_view kOpen = "<link";
  for (std::size_t i = text.find('<', from); i != std::string_view::npos;
       i = text.find('<', i + 1)) {
    if (i + kOpen.size() > text.size()) break;
    bool same = true;
    for (std::size_t k = 1; k < kOpen.size() && same; ++k) {
      const char c = text[i + k];
      same = (c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) == kOpen[k];
    }
    if (same) return i;
  }
  return std::string_view::npos;
}

// The tags the tag pattern finds, in order, exactly as an unanchored search would find them.
// Left to itself, a search could take time quadratic in the text: thousands of "<link" with no
// ">" for a long way make every start rescan the same stretch. So each start is tried anchored,
// and after a failure the search resumes at the first ">" past that "<link": a start before it
// would see the same candidates for rel=... and fail the same way.
std::vector<std::string_view> linkTags(std::string_view text, pcre2_match_context* context) {
  std::vector<std::string_view> tags;
  std::size_t from = 0;
  while ((from = findLinkStart(text, from)) != std::string_view::npos) {
    if (auto tag = find(tagPattern(), text, from, true, context)) {
      tags.push_back(text.substr(tag->start, tag->end - tag->start));
      from = tag->end;
      continue;
    }
    from = text.find('>', from + 5);
    if (from == std::string_view::npos) break;
  }
  return tags;
}

// The address resolved against `base` as a relative reference, or nothing when it does not
// make a URL (an unsupported scheme such as data: or javascript:, a broken host, ...).
std::optional<std::string> resolve(const std::string& base, const std::string& address) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) {
    return std::nullopt;
  }
  std::string out(text);
  curl_free(text);
  // libcurl hands back a host with its escapes decoded ("//%dd" gives the byte 0xdd), and the
  // links go on to JSON and to the page, which both need UTF-8.
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> iconDomain(std::string_view domain) {
  // Only ASCII letters are folded: any other byte (an internationalised name included) fails
  // the label rule below anyway.
  std::string d(domain);
  for (char& c : d) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::size_t lastDot = d.rfind('.');
  if (lastDot == std::string::npos) return std::nullopt;
  const std::string_view top = std::string_view(d).substr(lastDot + 1);
  if (top.size() < 2) return std::nullopt;
  for (char c : top) {
    if (!isLower(c)) return std::nullopt;
  }
  std::size_t labelStart = 0;
  for (std::size_t i = 0; i <= lastDot; ++i) {
    if (d[i] == '.') {
      if (i == labelStart) return std::nullopt;  // an empty label
      labelStart = i + 1;
    } else if (!isLabelChar(d[i])) {
      return std::nullopt;
    }
  }
  return d;
}

std::optional<std::string_view> mime(std::string_view bytes) {
  // Tested in this order; the short JPEG and GIF signatures come before the length rule.
  if (bytes.starts_with("\x89PNG")) return "image/png";
  if (bytes.starts_with(std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
  if (bytes.starts_with("\xFF\xD8")) return "image/jpeg";
  if (bytes.starts_with("GIF")) return "image/gif";
  if (bytes.size() < 4) return std::nullopt;
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
  const bool riff = upper(bytes[0]) == 'R' && upper(bytes[1]) == 'I' && upper(bytes[2]) == 'F' &&
                    upper(bytes[3]) == 'F';
  if (riff && bytes.size() >= 13 && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

std::string dataUrl(std::string_view type, std::string_view bytes) {
  std::string out = "data:";
  out += type;
  out += ";base64,";
  out += base64Encode(asBytes(bytes));
  return out;
}

std::vector<std::string> iconLinks(std::string_view page, const std::string& domain) {
  const std::string text = decodeLeniently(page.substr(0, kPageSearched));
  const std::string base = "https://" + domain + "/";
  std::unique_ptr<pcre2_match_context, ContextFree> context(pcre2_match_context_create(nullptr));
  if (!context) return {};
  pcre2_set_match_limit(context.get(), kMatchLimit);

  std::vector<std::string> links;
  for (std::string_view tag : linkTags(text, context.get())) {
    const auto address = find(addressPattern(), tag, 0, false, context.get());
    if (!address || !address->group) continue;
    if (auto url = resolve(base, std::string(*address->group))) links.push_back(std::move(*url));
  }
  return links;
}

}  // namespace tainik::icons

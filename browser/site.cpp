/*
 * Parses page and login URLs into sites, decides which logins a page is offered, and indexes
 * logins for that lookup. Both kinds of URL go through one parser, which lowercases hosts and
 * turns Unicode names into punycode, so hosts compare as plain strings. The index only gathers
 * candidates by host or registrable domain; offeredOn() then decides on scheme and port. Port 0
 * means the URL named none, and an empty domain means the host can match only itself.
 */
#include "browser/site.hpp"

#include <libpsl.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <charconv>

namespace tainik {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Everything but http gets 443, which suffices because parse() accepts only http and https.
std::uint16_t defaultPort(std::string_view scheme) { return scheme == "http" ? 80 : 443; }

// UTS #46 processing, as browsers apply it to host names: Unicode labels become punycode, and
// names that are not valid IDNs are refused.
std::optional<std::string> asciiHost(std::string_view host) {
  const bool ascii = std::all_of(host.begin(), host.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // ASCII names bypass ICU: underscores pass, and labels already in punycode change only in case.
  if (ascii) {
    std::string out = lower(host);
    for (char c : out) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')) {
        return std::nullopt;
      }
    }
    return out;
  }
  // Opened once, at the first non-ASCII host, and kept. If opening fails, the null is kept too and
  // such hosts are refused.
  static UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI, &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  if (idna == nullptr) return std::nullopt;
  char out[256];
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = uidna_nameToASCII_UTF8(
      idna, host.data(), static_cast<int32_t>(host.size()), out, sizeof(out), &info, &status);
  // ICU reports an invalid name in info.errors while status can still be a success, so both are
  // checked.
  if (U_FAILURE(status) || info.errors != 0 || length <= 0 || length >= int32_t(sizeof(out))) {
    return std::nullopt;
  }
  return lower(std::string_view(out, static_cast<std::size_t>(length)));
}

bool ipv4(std::string_view host) {
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

// The host must not be empty, which parse() checks first. "a.example.co.uk" gives "example.co.uk";
// a bare suffix such as "co.uk" gives "", so it never groups unrelated sites.
std::string registrableDomain(const std::string& host) {
  if (host.front() == '[' || ipv4(host)) return "";
  // The newest list on the system: Debian's publicsuffix data, or the one built into libpsl.
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  if (list == nullptr) return "";
  const char* domain = psl_registrable_domain(list, host.c_str());
  return domain != nullptr ? std::string(domain) : std::string();
}

std::optional<Site> parse(std::string_view url, bool schemeOptional) {
  while (!url.empty() && (url.front() == ' ' || url.front() == '\t')) url.remove_prefix(1);
  while (!url.empty() && (url.back() == ' ' || url.back() == '\t')) url.remove_suffix(1);
  Site site;
  if (const auto colon = url.find("://"); colon != std::string_view::npos) {
    site.scheme = lower(url.substr(0, colon));
    url.remove_prefix(colon + 3);
  } else if (schemeOptional) {
    site.scheme = "https";
  } else {
    return std::nullopt;
  }
  if (site.scheme != "https" && site.scheme != "http") return std::nullopt;
  std::string_view authority = url.substr(0, url.find_first_of("/?#\\"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets stay in the host: registrableDomain() recognises an IPv6 address by them.
    host = authority.substr(0, close + 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
    site.host = lower(host);
  } else {
    if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);  // "example.com." is one
    if (host.empty()) return std::nullopt;
    auto ascii = asciiHost(host);
    if (!ascii || ascii->empty() || ascii->front() == '.' ||
        ascii->find("..") != std::string::npos) {
      return std::nullopt;
    }
    site.host = std::move(*ascii);
  }
  if (site.host.empty() || site.host == "[]") return std::nullopt;
  // A trailing colon with nothing after it counts as no port.
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The end check refuses "80x", and zero is refused because it already means that no port was
    // named.
    if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      return std::nullopt;
    }
    site.port = static_cast<std::uint16_t>(value);
  }
  site.domain = registrableDomain(site.host);
  return site;
}

}  // namespace

std::uint16_t Site::effectivePort() const { return port != 0 ? port : defaultPort(scheme); }

std::string Site::name() const {
  // A port that is the scheme's usual one is left out: https on 443 shows the host alone, on 8443
  // "host:8443".
  if (port == 0 || port == defaultPort(scheme)) return host;
  return host + ":" + std::to_string(port);
}

std::optional<Site> pageSite(std::string_view url) { return parse(url, false); }
std::optional<Site> loginSite(std::string_view url) { return parse(url, true); }

bool offeredOn(const Site& login, const Site& page) {
  // An http login may move up to an https page, but an https login is never offered on an http
  // one.
  const bool scheme =
      login.scheme == page.scheme || (login.scheme == "http" && page.scheme == "https");
  if (!scheme) return false;
  // A login that names no port is for the page's usual one, also after an upgrade to https.
  const std::uint16_t port = login.port != 0 ? login.port : defaultPort(page.scheme);
  if (port != page.effectivePort()) return false;
  if (login.host == page.host) return true;
  // Without the empty check, two different IP addresses would match, as both have an empty domain.
  return !login.domain.empty() && login.domain == page.domain;
}

void SiteIndex::clear() {
  logins_.clear();
  byHost_.clear();
  byDomain_.clear();
}

void SiteIndex::drop(std::unordered_map<std::string, Ids>& map, const std::string& key,
                     std::string_view id) {
  auto found = map.find(key);
  if (found == map.end()) return;
  std::erase(found->second, id);
  if (found->second.empty()) map.erase(found);
}

void SiteIndex::put(std::string_view id, const std::optional<Site>& login) {
  const std::string key(id);
  // The old site's host and domain are the keys to its other entries, so the login is erased last.
  // With no new site, put() is a plain removal.
  if (auto old = logins_.find(key); old != logins_.end()) {
    drop(byHost_, old->second.host, id);
    if (!old->second.domain.empty()) drop(byDomain_, old->second.domain, id);
    logins_.erase(old);
  }
  if (!login) return;
  logins_.emplace(key, *login);
  byHost_[login->host].push_back(key);
  if (!login->domain.empty()) byDomain_[login->domain].push_back(key);
}

// Logins for the page's exact host come first, then those of its sibling hosts. The views point at
// ids held in the index, so they must not be used after a put() or clear() that removes them.
std::vector<std::string_view> SiteIndex::match(const Site& page) const {
  std::vector<std::string_view> out;
  if (auto found = byHost_.find(page.host); found != byHost_.end()) {
    for (const std::string& id : found->second) {
      if (offeredOn(logins_.at(id), page)) out.push_back(id);
    }
  }
  if (page.domain.empty()) return out;
  if (auto found = byDomain_.find(page.domain); found != byDomain_.end()) {
    for (const std::string& id : found->second) {
      const Site& login = logins_.at(id);
      // A login with a domain is in both maps; skipping the page's own host here keeps it from
      // being listed twice.
      if (login.host != page.host && offeredOn(login, page)) out.push_back(id);
    }
  }
  return out;
}

}  // namespace tainik

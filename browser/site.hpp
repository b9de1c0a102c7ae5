#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tainik {

// Where a web address points, as far as filling logins is concerned: its scheme, host and port,
// and the registrable domain that the public suffix list gives the host ("example.co.uk" for
// "www.example.co.uk", "alice.github.io" for itself). Hosts are kept in ASCII (IDN labels in
// punycode) and lower case, so a login saved as "https://пример.рф" and the page
// "https://xn--e1afmkfd.xn--p1ai/" are one site.
struct Site {
  std::string scheme;  // "https", "http"
  std::string host;
  // The port written, or 0 for none: a login saved with no port takes the page's default one.
  std::uint16_t port = 0;
  // Empty for an IP address, a host with one label ("localhost") or a public suffix itself:
  // those match their own host only.
  std::string domain;

  std::uint16_t effectivePort() const;
  // host, and ":port" when one is written that is not the scheme's default: how a site is named
  // to the user and in the access a login keeps.
  std::string name() const;
};

// The site of a page the browser is on: http or https, with a host; nothing otherwise.
std::optional<Site> pageSite(std::string_view url);
// The site of a login's saved address: as for a page, except that an address with no scheme
// ("example.com/login") is taken as https, the safe reading. Nothing for other schemes.
std::optional<Site> loginSite(std::string_view url);

// Which logins a page may be offered, found by host and by registrable domain instead of by
// looking at every login, and kept up to date one login at a time. Ids are the vault's; the
// index holds no secret.
class SiteIndex {
 public:
  void clear();
  // Files the login `id` under `login`, or takes it out when there is none.
  void put(std::string_view id, const std::optional<Site>& login);
  std::size_t size() const { return logins_.size(); }
  // The logins for `page`: those of its very host first, then those of other hosts of its
  // registrable domain. A login is offered only over its own scheme or, for an http one, its
  // https upgrade, and only on the port it names (its scheme's default when none).
  std::vector<std::string_view> match(const Site& page) const;

 private:
  using Ids = std::vector<std::string>;
  static void drop(std::unordered_map<std::string, Ids>& map, const std::string& key,
                   std::string_view id);
  std::unordered_map<std::string, Site> logins_;
  std::unordered_map<std::string, Ids> byHost_;
  std::unordered_map<std::string, Ids> byDomain_;
};

// Whether a login saved for `login` may be offered on `page` (the rules of SiteIndex::match).
bool offeredOn(const Site& login, const Site& page);

}  // namespace tainik

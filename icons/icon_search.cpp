#include "icons/icon_search.hpp"

#include "icons/icon_rules.hpp"

namespace tainik::icons {
namespace {

// Links come out of iconLinks() normalised, so the scheme is already lower-case. Plain http is
// refused here as well as in the fetcher: an icon must not be readable or replaceable on the way.
bool isHttps(const std::string& url) { return url.starts_with("https://"); }

std::optional<std::string> fetchIcon(const std::string& url, const Fetch& fetch) {
  if (!isHttps(url)) return std::nullopt;
  auto bytes = fetch(url, kIconLimit);
  if (!bytes || !mime(*bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<std::string> findIcon(const std::string& domain, const Fetch& fetch) {
  const std::string site = "https://" + domain + "/";
  if (auto icon = fetchIcon(site + "favicon.ico", fetch)) return icon;
  const auto page = fetch(site, kPageLimit);
  if (!page) return std::nullopt;
  for (const std::string& link : iconLinks(*page, domain)) {
    if (auto icon = fetchIcon(link, fetch)) return icon;
  }
  return std::nullopt;
}

}  // namespace tainik::icons

#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

// Looking for a site's icon on the site itself, through whatever fetches the addresses.
namespace tainik::icons {

// Fetches one URL: the body of a 200 answer of 1..limit bytes, or nothing. Blocking.
using Fetch = std::function<std::optional<std::string>(const std::string& url, std::size_t limit)>;

// https://<domain>/favicon.ico, then each icon link of the home page in order; the first bytes
// that `mime` recognises, or nothing. `domain` must already have passed iconDomain().
std::optional<std::string> findIcon(const std::string& domain, const Fetch& fetch);

}  // namespace tainik::icons

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The rules for finding a site's icon, shared by the app and the hub: which domains are looked
// up, which bytes count as an icon, and where a home page says its icons are. Pure functions.
namespace tainik::icons {

constexpr std::size_t kIconLimit = 200000;     // bytes, any one icon
constexpr std::size_t kPageLimit = 400000;     // bytes, a home page
constexpr std::size_t kPageSearched = 120000;  // bytes of the home page searched for links

// The domain lower-cased when it is a plain DNS name with an alphabetic top-level label
// (^([a-z0-9-]+\.)+[a-z]{2,}$ after lower-casing), otherwise nothing.
std::optional<std::string> iconDomain(std::string_view domain);

// The image type of `bytes` by their first bytes (PNG, ICO, JPEG, GIF, WebP), or nothing.
std::optional<std::string_view> mime(std::string_view bytes);

// "data:<type>;base64,<bytes in standard base64>".
std::string dataUrl(std::string_view type, std::string_view bytes);

// The absolute addresses of the icon links in a home page, in document order: only the first
// kPageSearched bytes are read (invalid UTF-8 replaced), every <link> whose rel mentions "icon",
// its href resolved against "https://<domain>/". Every link is valid UTF-8; links that do not
// resolve, or resolve to anything else, are left out.
std::vector<std::string> iconLinks(std::string_view page, const std::string& domain);

}  // namespace tainik::icons

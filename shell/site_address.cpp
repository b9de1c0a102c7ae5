#include "shell/site_address.hpp"

#include "base/unicode.hpp"

namespace tainik {

std::optional<std::string> siteAddress(std::string_view typed) {
  while (!typed.empty() && (typed.front() == ' ' || typed.front() == '\t')) typed.remove_prefix(1);
  while (!typed.empty() && (typed.back() == ' ' || typed.back() == '\t')) typed.remove_suffix(1);
  for (const char c : typed) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return std::nullopt;
  }
  std::string address;
  const std::size_t colon = typed.find("://");
  std::string_view rest = typed;
  if (colon == std::string_view::npos) {
    address = "https://";
  } else {
    const std::string scheme = toLower(typed.substr(0, colon));
    if (scheme != "https" && scheme != "http") return std::nullopt;
    address = scheme + "://";
    rest = typed.substr(colon + 3);
  }
  // A host comes first; "https:///etc" or a bare scheme names none.
  if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') {
    return std::nullopt;
  }
  // A scheme-less text with a colon before any slash is some other scheme's ("file:x",
  // "javascript:…"), unless what follows is a port.
  if (colon == std::string_view::npos) {
    const std::size_t firstColon = rest.find(':');
    const std::size_t firstSlash = rest.find('/');
    if (firstColon != std::string_view::npos && firstColon < firstSlash) {
      const std::string_view port = rest.substr(firstColon + 1, firstSlash - firstColon - 1);
      if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
      }
    }
  }
  address += rest;
  return address;
}

}  // namespace tainik

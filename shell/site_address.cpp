/*
 * Trims the typed text, refuses blanks and control characters left inside it, settles the scheme,
 * then checks that a host follows.
 */
#include "shell/site_address.hpp"

namespace tainik {
namespace {

// `prefix` must be in lower case: only `text` is folded, and only its ASCII letters.
bool startsNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> siteAddress(std::string_view typed) {
  const auto first = typed.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  typed = typed.substr(first, typed.find_last_not_of(" \t\r\n") - first + 1);
  // The cast keeps UTF-8 bytes, negative where char is signed, from passing for control
  // characters.
  for (char c : typed) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  }
  std::string out;
  // Without "://", a colon before any slash refuses "localhost:8080" (9 < npos), while
  // "example.org/a:b" passes (13 > 11).
  if (startsNoCase(typed, "https://") || startsNoCase(typed, "http://")) {
    out = typed;
  } else if (typed.find("://") != std::string_view::npos || typed.find(':') < typed.find('/')) {
    return std::nullopt;  // another scheme ("file:", "javascript:", "ssh://")
  } else {
    out = "https://";
    out += typed;
  }
  const std::string_view host = std::string_view(out).substr(out.find("://") + 3);
  if (host.empty() || host.front() == '/') return std::nullopt;
  return out;
}

}  // namespace tainik

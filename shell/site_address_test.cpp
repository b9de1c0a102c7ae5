/*
 * Runs siteAddress over a table of typed texts and compares each result with the expected address
 * or refusal.
 */
#include "shell/site_address.hpp"

#include <gtest/gtest.h>

namespace tainik {
namespace {

TEST(SiteAddress, OnlyWebAddressesReachTheBrowser) {
  // A null second member expects a refusal.
  const std::pair<const char*, const char*> cases[] = {
      {"https://mail.example.org/inbox", "https://mail.example.org/inbox"},
      {"HTTP://example.org", "HTTP://example.org"},
      {"  example.org/login ", "https://example.org/login"},
      {"localhost:8080", nullptr},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"ssh://host", nullptr},
      {"https://", nullptr},
      {"https:///path", nullptr},
      {"https://a b", nullptr},
      {"https://a\nb", nullptr},
      {"", nullptr},
  };
  for (const auto& [typed, opened] : cases) {
    // Both sides turn a refusal into "-", which no accepted address can equal, since each holds
    // "://".
    EXPECT_EQ(siteAddress(typed).value_or("-"), opened ? opened : "-") << typed;
  }
}

}  // namespace
}  // namespace tainik

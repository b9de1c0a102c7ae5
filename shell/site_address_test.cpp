#include "shell/site_address.hpp"

#include <gtest/gtest.h>

namespace tainik {
namespace {

TEST(SiteAddress, OnlyWebAddressesReachTheBrowser) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://mail.acme.test/login", "https://mail.acme.test/login"},
      {"HTTP://Bank.test", "http://Bank.test"},
      {"  mail.ru/login ", "https://mail.ru/login"},
      {"localhost:8080/x", "https://localhost:8080/x"},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"mailto:a@b.test", std::nullopt},
      {"vault://app/index.html", std::nullopt},
      {"https://", std::nullopt},
      {"https:///etc", std::nullopt},
      {"https://a.test/\nx", std::nullopt},
      {"https://a b.test", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [typed, want] : cases) EXPECT_EQ(siteAddress(typed), want) << typed;
}

}  // namespace
}  // namespace tainik

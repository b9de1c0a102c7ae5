#include "shell/app/color_scheme.hpp"

#include <gtest/gtest.h>

namespace tainik {
namespace {

TEST(ColorSchemeTest, ThePortalDecidesWhenItSaysSomething) {
  struct Case {
    std::optional<std::uint32_t> portal;
    const char* theme;
    bool preferDark;
    bool dark;
  };
  const Case cases[] = {
      {1, "Adwaita", false, true},
      {2, "Adwaita-dark", true, false},  // the portal's light wins over a dark theme
      {0, "Adwaita-dark", false, true},  // no preference: the theme tells
      {std::nullopt, "Adwaita", false, false},
      {std::nullopt, "Yaru-Dark", false, true},
      {std::nullopt, "Adwaita:dark", false, true},
      {std::nullopt, "darkroom", false, false},  // only a variant suffix counts
      {std::nullopt, "Adwaita", true, true},     // settings.ini asked for dark
      {7, "Adwaita", false, false},              // an unknown value says nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desktopPrefersDark(c.portal, c.theme, c.preferDark), c.dark)
        << (c.portal ? std::to_string(*c.portal) : "none") << " " << c.theme << " " << c.preferDark;
  }
}

}  // namespace
}  // namespace tainik

/*
 * Checks the two steps separately with tables: which word takes effect for a stored value, and
 * which action a word leads to with and without a tray host.
 */
#include "engine/window_close.hpp"

#include <gtest/gtest.h>

namespace tainik {
namespace {

TEST(WindowClose, TheSettingInEffect) {
  const struct {
    // An empty optional means nothing is stored, while json::value(nullptr) is a stored null; both
    // must give the default.
    std::optional<json::value> stored;
    bool trayHost;
    const char* setting;
  } cases[] = {
      {std::nullopt, true, "lock"},    {std::nullopt, false, "quit"},
      {"tray", false, "tray"},         {"lock", false, "lock"},
      {"quit", true, "quit"},          {"hide", true, "lock"},  // not one of the words
      {json::value(1), false, "quit"}, {json::value(nullptr), true, "lock"},
  };
  for (const auto& c : cases) {
    // The message tests the optional first, because dereferencing an empty one is undefined.
    EXPECT_EQ(closeSetting(c.stored, c.trayHost), c.setting)
        << (c.stored ? json::serialize(*c.stored) : "nothing") << ", host " << c.trayHost;
  }
}

TEST(WindowClose, WhatClosingDoes) {
  using enum CloseAction;
  const struct {
    const char* setting;
    CloseAction withHost;
    CloseAction withoutHost;
  } cases[] = {
      {"tray", kHide, kLockAndHide},  // nothing could bring an open, hidden vault back
      {"lock", kLockAndHide, kLockAndHide},
      {"quit", kQuit, kQuit},
      {"", kLockAndHide, kQuit},  // no word: the default for the desktop
  };
  // Each word runs with and without a host, so a result that wrongly ignores the host shows up.
  for (const auto& c : cases) {
    EXPECT_EQ(closeAction(c.setting, true), c.withHost) << c.setting;
    EXPECT_EQ(closeAction(c.setting, false), c.withoutHost) << c.setting;
  }
}

}  // namespace
}  // namespace tainik

/*
 * Drives a WindowKeeper by its own methods and through a ManualTray, then checks three outcomes:
 * whether the window is visible, whether the vault is locked and how often quit was asked for. The
 * window is only a flag and a counter, so after a quit it still counts as visible and the test
 * goes on.
 */
#include "shell/window_keeper.hpp"

#include <gtest/gtest.h>

#include "engine/engine_test_support.hpp"

namespace tainik {
namespace {

// A keeper over an unlocked vault, a tray whose host the test moves, and a window that only
// notes what was done to it.
class WindowKeeperTest : public EngineTest {
 protected:
  WindowKeeper& keeper(bool trayHost) {
    created();
    keeper_ = std::make_unique<WindowKeeper>(engine(), tray,
                                             WindowControl{.show = [this] { visible = true; },
                                                           .hide = [this] { visible = false; },
                                                           .quit = [this] { ++quits; }});
    // The tray gets its callbacks in start(), so the host is set afterwards for the keeper to hear
    // of it and pass it to the engine.
    keeper_->start();
    tray.host(trayHost);
    return *keeper_;
  }
  bool locked() { return engine().vault.locked(); }

  ManualTray tray;
  bool visible = true;
  int quits = 0;

 private:
  std::unique_ptr<WindowKeeper> keeper_;
};

struct CloseCase {
  std::optional<const char*> setting;  // what the page chose; nothing for the default
  bool trayHost;
  bool visible, locked, quit;  // afterwards
};

// Without a host, the default quits and "tray" locks before hiding; with one, the default locks
// and hides while "tray" leaves the vault open. "lock" and "quit" do the same either way.
const CloseCase kCloseCases[] = {
    {std::nullopt, true, false, true, false}, {std::nullopt, false, true, false, true},
    {"tray", true, false, false, false},      {"tray", false, false, true, false},
    {"lock", true, false, true, false},       {"lock", false, false, true, false},
    {"quit", true, true, false, true},        {"quit", false, true, false, true},
};

class WindowKeeperCloseTest : public WindowKeeperTest,
                              public ::testing::WithParamInterface<CloseCase> {};

TEST_P(WindowKeeperCloseTest, ClosingTheWindowByTheSettingAndTheTrayHost) {
  const CloseCase& c = GetParam();
  WindowKeeper& k = keeper(c.trayHost);
  if (c.setting) engine().set("close", *c.setting);
  ASSERT_FALSE(locked());
  k.close();
  EXPECT_EQ(visible, c.visible);
  EXPECT_EQ(k.hidden(), !c.visible);
  EXPECT_EQ(locked(), c.locked);
  EXPECT_EQ(quits, c.quit ? 1 : 0);
  // Launching again shows the window as it was left.
  k.show();
  EXPECT_TRUE(visible);
  EXPECT_EQ(locked(), c.locked);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowKeeperCloseTest, ::testing::ValuesIn(kCloseCases),
                         [](const ::testing::TestParamInfo<CloseCase>& info) {
                           // Joined with the host part this gives each case its own name, such as
                           // "defaultWithTray".
                           return std::string(info.param.setting.value_or("default")) +
                                  (info.param.trayHost ? "WithTray" : "WithoutTray");
                         });

TEST_F(WindowKeeperTest, HidingLocksUnlessTheTrayCanBringTheWindowBack) {
  WindowKeeper& k = keeper(true);
  k.hide();
  EXPECT_FALSE(visible);
  EXPECT_FALSE(locked());
  // Shown again before the host goes: losing it while hidden would lock the vault by itself, and
  // the check below would prove nothing about hide().
  k.show();
  tray.host(false);
  k.hide();
  EXPECT_FALSE(visible);
  EXPECT_TRUE(locked());
  EXPECT_EQ(quits, 0) << "hiding never quits";
}

TEST_F(WindowKeeperTest, TheTrayMenu) {
  keeper(true);
  engine().set("close", "tray");
  tray.choose(TrayCommand::kLock);
  EXPECT_TRUE(locked());
  EXPECT_TRUE(visible) << "locking leaves the window where it is";
  // Set behind the keeper's back: its hidden() is still false, and kShow must show the window all
  // the same.
  visible = false;
  tray.choose(TrayCommand::kShow);
  EXPECT_TRUE(visible);
  // The menu's quit goes straight to the window, so the "tray" setting does not turn it into
  // hiding.
  tray.choose(TrayCommand::kQuit);
  EXPECT_EQ(quits, 1);
}

TEST_F(WindowKeeperTest, ATrayThatLeavesWhileTheWindowIsHiddenLocksTheVault) {
  WindowKeeper& k = keeper(true);
  engine().set("close", "tray");
  EXPECT_TRUE(engine().trayHost());
  tray.host(false);  // shown: nothing to do
  EXPECT_FALSE(locked());
  // The host must be back before close(), which would otherwise lock at once; the vault has to be
  // open here for the next host change to be what locks it.
  tray.host(true);
  k.close();
  ASSERT_FALSE(locked());
  tray.host(false);  // the panel crashed
  EXPECT_TRUE(locked());
  EXPECT_FALSE(engine().trayHost());
  EXPECT_FALSE(visible);
}

}  // namespace
}  // namespace tainik

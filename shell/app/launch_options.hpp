#pragma once

#include <string>
#include <vector>

namespace tainik {

// What the command line and environment ask of the desktop app. Read once in main().
struct LaunchOptions {
  // "--inspect": the web inspector may be opened from the page's context menu.
  bool inspect = false;
  // "--automation": WebKitWebDriver may drive the window (end-to-end tests). The app then runs
  // as its own instance rather than handing over to one already running.
  bool automation = false;
  // VAULT_ALLOW_CAPTURE present (any value). Linux desktops give an app no way to keep its
  // window out of screenshots, so this changes nothing; it is read to keep the variable's
  // meaning in one place (docs/desktop.md).
  bool allowCapture = false;
};

// Options are matched as whole arguments ("--inspect=1" is not "--inspect"); the rest is ignored.
// `allowCapture` is whether VAULT_ALLOW_CAPTURE is set.
LaunchOptions parseLaunchOptions(const std::vector<std::string>& arguments, bool allowCapture);

}  // namespace tainik

// tainik: the desktop app, a window showing the page (docs/desktop.md).
#include <cstdlib>
#include <string>
#include <vector>

#include "base/allocator.hpp"
#include "base/hardening.hpp"
#include "shell/app/desktop/desktop_app.hpp"
#include "shell/app/launch_options.hpp"
#include "shell/app/rendering.hpp"

int main(int argc, char** argv) {
  tainik::tuneAllocator();
  tainik::hardenProcess();
  const tainik::LaunchOptions options =
      tainik::parseLaunchOptions(std::vector<std::string>(argv + 1, argv + argc),
                                 std::getenv("VAULT_ALLOW_CAPTURE") != nullptr);
  // An inspector server would let any local process read the page, and with it the vault's
  // items. Only a WebDriver session, which sets it on purpose, may have one.
  if (!options.automation) ::unsetenv("WEBKIT_INSPECTOR_SERVER");
  tainik::chooseRendering();
  tainik::DesktopApp app(options);
  return app.run();
}

#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/temp_dir.hpp"
#include "platform/linux/testing/child_process.hpp"
#include "platform/linux/testing/private_bus.hpp"
#include "platform/linux/testing/scoped_env.hpp"
#include "tests/app/webdriver_client.hpp"

namespace tainik::testkit {

// A port nobody listens on right now, for the driver.
int freePort();

// The processes below `root` whose command name is `name`, from /proc.
std::vector<pid_t> descendantsNamed(pid_t root, const std::string& name);

bool onPath(const std::string& program);

// An X server, a private bus, WebKitWebDriver and one session of the app, all in temp folders:
// starting WebKit is the slow part, so a suite shares one. Test thread only.
struct Desktop {
  TempDir dir;
  std::vector<std::unique_ptr<ScopedEnv>> env;
  std::unique_ptr<ChildProcess> xvfb;
  std::unique_ptr<PrivateBus> bus;
  std::unique_ptr<ChildProcess> driver;
  std::unique_ptr<WebDriverClient> client;
  int port = 0;
  std::string failure;  // why the desktop could not be set up
  // The X screen, as Xvfb's -screen takes it; set before `start`.
  std::string screen = "1280x800x24";
  // When the session that launches the app was asked for (the X server, the bus and the driver
  // already running).
  std::chrono::steady_clock::time_point launched{};

  void set(const char* name, const std::optional<std::string>& value);

  // Starts everything and opens `app` in a session; on failure, says why in `failure`. With
  // `vaultSupport` the app keeps its vault there (and in its test mode) instead of in the data
  // home. `extra` sets further variables of the app's environment (a hub's address, say).
  void start(const std::filesystem::path& app,
             const std::optional<std::string>& vaultSupport = std::nullopt,
             const std::map<std::string, std::string>& extra = {});

  // Waits until `script` returns `expected`; false after `limit`. Commands that fail meanwhile
  // (the page is being replaced) count as not yet.
  bool waitFor(const std::string& script, const json::value& expected,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Waits until the page's document is `url` and has loaded; false after 20 s.
  bool waitForPage(const std::string& url);

  ~Desktop();

  // Waits a little for the processes the app left behind to end, once the X server they drew
  // on is gone.
  static void reapOrphans();
};

}  // namespace tainik::testkit

#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/testing/child_process.hpp"
#include "tests/browser/marionette_client.hpp"

namespace tainik::testkit {

// Where the browser's traffic for any host but the test's own goes: a proxy on 127.0.0.1 that
// answers nothing and keeps the first line of what was asked ("CONNECT host:443 HTTP/1.1"). So
// a setting missed in the profile shows as a failed test, never as a call out of the machine.
class NetworkTrap {
 public:
  NetworkTrap();
  NetworkTrap(const NetworkTrap&) = delete;
  NetworkTrap& operator=(const NetworkTrap&) = delete;
  ~NetworkTrap();
  int port() const { return port_; }
  std::vector<std::string> asked();

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> asked_;
};

// Debian's Firefox ESR, headless, in a throw-away profile with the KeePassXC-Browser extension
// (Debian's webext-keepassxc-browser) installed into it, driven through Marionette. It sees only
// the home folder it is given, so the host manifest it reads is the test's, and it is told to
// reach no server of its own (updates, telemetry, safe browsing, remote settings...). Test thread
// only; dropping it ends the browser.
class Firefox {
 public:
  // The extension's id, and the fixed UUID its moz-extension:// pages get in this profile.
  static constexpr const char* kExtension = "keepassxc-browser@keepassxc.org";
  static constexpr const char* kExtensionUuid = "5e1f0c2a-7b3d-4e6f-9a8b-0c1d2e3f4a5b";

  struct Options {
    std::filesystem::path home;     // HOME for the browser, holding its host manifests
    std::filesystem::path profile;  // made afresh
    // Variables set for the browser besides HOME (XDG_RUNTIME_DIR, for the host it starts).
    std::map<std::string, std::string> environment;
    // Host names the browser resolves to this machine, so a test can serve look-alike sites on
    // 127.0.0.1 without touching /etc/hosts.
    std::vector<std::string> localNames;
  };

  // What this machine lacks to run it ("" when nothing): a test skips rather than fails then.
  static std::string missing();

  explicit Firefox(Options options);
  Firefox(const Firefox&) = delete;
  Firefox& operator=(const Firefox&) = delete;
  ~Firefox();

  // Starts the browser and a Marionette session; false with the reason in `error`.
  bool start(std::string& error);
  MarionetteClient& marionette() { return marionette_; }

  // The address of one of the extension's own pages ("popups/popup.html").
  static std::string extensionPage(const std::string& path);
  // Opens such a page in a new tab and makes it the current one. Marionette may not navigate
  // content there, so it is loaded from the browser's own (chrome) side with the system's
  // rights. A tab of its own, since the extension's pop-up closes its window when done.
  bool openExtensionPage(const std::string& path);
  // Closes that tab if it is still open, and makes the first tab current again.
  bool closeExtensionPage();
  // Opens `url` in the first tab and waits until it has loaded.
  bool open(const std::string& url);
  // The first element matching `css` inside the shadow root of one of the page's elements
  // matching `hosts`: where the extension puts its icons and banners (closed roots, which
  // Marionette reaches).
  std::optional<std::string> findInShadow(const std::string& hosts, const std::string& css);
  // Waits (at most `seconds`) until the current page's `condition` (a script's body returning a
  // truthy value) holds; its last value either way, null when it never held.
  json::value waitFor(const std::string& condition, const json::array& args = {},
                      double seconds = 20);
  // Saves the visible part of the current page as a PNG file.
  bool screenshot(const std::filesystem::path& png);
  // What the browser tried to reach beyond the test's hosts.
  std::vector<std::string> outsideRequests() { return trap_.asked(); }

 private:
  void writeProfile() const;

  Options options_;
  NetworkTrap trap_;
  std::string firstTab_;
  std::unique_ptr<ChildProcess> process_;
  MarionetteClient marionette_;
};

}  // namespace tainik::testkit

/*
 * Starts a browser in a prepared profile and turns small calls into Marionette commands, while a
 * listening socket records what the browser asks of other hosts. The listener must have its port
 * before the profile is written, because the proxy settings carry it, and the profile must be
 * complete before the browser process starts and reads it. Starting then waits for the port file,
 * connects, opens a session and remembers the first tab. Later calls act on whichever tab and
 * context that session has current, so those that change either one put it back. A failed command
 * shows as false, null or an empty optional, with no exceptions thrown here.
 */
#include "tests/browser/firefox.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/bytes.hpp"

namespace tainik::testkit {
namespace fs = std::filesystem;
namespace {

constexpr const char* kFirefox = "/usr/bin/firefox-esr";
// The unpacked extension's folder. missing() looks for its manifest here, and writeProfile() puts
// this same path in the profile, so both must keep using one constant.
constexpr const char* kExtensionFolder = "/usr/share/webext/keepassxc-browser";

// The JSON form of a string, number or boolean is also what user.js accepts as a value, quotes and
// escapes included, so the setting browser.startup.page with 0 comes out as
// user_pref("browser.startup.page", 0);
std::string prefValue(const json::value& value) { return json::serialize(value); }

// The profile's preferences: Marionette on a port of its own choosing (written to the profile's
// MarionetteActivePort), the extension loaded from the profile's folder without a signature
// check, and everything that would call out to Mozilla's or anyone's servers turned off.
json::object preferences(const std::string& localNames, int trap) {
  return json::object{
      {"marionette.port", 0},
      {"remote.prefs.recommended", true},
      {"extensions.autoDisableScopes", 0},
      {"extensions.enabledScopes", 15},
      {"xpinstall.signatures.required", false},
      {"extensions.webextensions.uuids",
       json::serialize(json::object{{Firefox::kExtension, Firefox::kExtensionUuid}})},
      {"extensions.update.enabled", false},
      {"extensions.update.autoUpdateDefault", false},
      {"extensions.getAddons.cache.enabled", false},
      {"extensions.blocklist.enabled", false},
      {"extensions.systemAddon.update.enabled", false},
      {"app.update.disabledForTesting", true},
      {"app.update.auto", false},
      {"app.normandy.enabled", false},
      {"browser.shell.checkDefaultBrowser", false},
      {"browser.startup.page", 0},
      {"browser.startup.homepage_override.mstone", "ignore"},
      {"browser.newtabpage.enabled", false},
      {"browser.newtabpage.activity-stream.feeds.system.topstories", false},
      {"browser.newtabpage.activity-stream.feeds.topsites", false},
      {"browser.safebrowsing.malware.enabled", false},
      {"browser.safebrowsing.phishing.enabled", false},
      {"browser.safebrowsing.downloads.enabled", false},
      {"browser.safebrowsing.provider.mozilla.updateURL", ""},
      {"browser.search.update", false},
      {"browser.region.network.url", ""},
      {"browser.region.update.enabled", false},
      {"browser.ping-centre.telemetry", false},
      {"browser.contentblocking.report.lockwise.enabled", false},
      {"datareporting.policy.dataSubmissionEnabled", false},
      {"datareporting.healthreport.uploadEnabled", false},
      {"toolkit.telemetry.enabled", false},
      {"toolkit.telemetry.unified", false},
      {"toolkit.telemetry.archive.enabled", false},
      {"toolkit.telemetry.server", ""},
      {"services.settings.server", "http://127.0.0.1:9/"},
      {"network.captive-portal-service.enabled", false},
      {"network.connectivity-service.enabled", false},
      {"network.dns.disablePrefetch", true},
      {"network.prefetch-next", false},
      {"network.http.speculative-parallel-limit", 0},
      // Every host but the test's own goes through the trap.
      {"network.proxy.type", 1},
      {"network.proxy.http", "127.0.0.1"},
      {"network.proxy.http_port", trap},
      {"network.proxy.ssl", "127.0.0.1"},
      {"network.proxy.ssl_port", trap},
      {"network.proxy.socks", ""},
      {"network.proxy.no_proxies_on", "127.0.0.1," + localNames},
      {"network.trr.mode", 5},
      {"network.dns.localDomains", localNames},
      {"security.OCSP.enabled", 0},
      {"security.remote_settings.crlite_filters.enabled", false},
      {"identity.fxaccounts.enabled", false},
      {"signon.rememberSignons", false},
      {"geo.provider.network.url", ""},
      {"media.gmp-manager.url", ""},
      {"media.gmp-gmpopenh264.enabled", false},
      {"dom.push.connection.enabled", false},
      {"browser.tabs.remote.autostart", true},
  };
}

}  // namespace

// The address is zeroed, so its port is 0 and the kernel picks a free one, which getsockname reads
// back. If a step fails, port_ stays 0 and no thread starts.
NetworkTrap::NetworkTrap() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(fd_, 64) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  // Started last, once the socket listens and port_ is set. Connections are handled one at a time,
  // with up to 64 more asked to queue in the backlog.
  thread_ = std::thread([this] {
    for (;;) {
      const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) {
        if (errno == EINTR) continue;
        return;  // shut down
      }
      char line[512];
      pollfd p{peer, POLLIN, 0};
      // A peer that sends nothing within two seconds is dropped, so it cannot hold up the queue
      // for long. One read is enough, as only the first line is kept.
      const ssize_t n = ::poll(&p, 1, 2000) > 0 ? ::recv(peer, line, sizeof line, 0) : 0;
      ::close(peer);
      std::string first(line, n > 0 ? static_cast<std::size_t>(n) : 0);
      // "CONNECT a.test:443 HTTP/1.1\r\nHost: ..." is cut to "CONNECT a.test:443 HTTP/1.1".
      // Without a line end, find gives npos and the whole piece read is kept.
      first = first.substr(0, first.find("\r\n"));
      std::lock_guard lock(mutex_);
      // A silent connection is recorded as well, since even an attempt without a request counts as
      // reaching outside.
      asked_.push_back(first.empty() ? "(a connection that asked nothing)" : first);
    }
  });
}

NetworkTrap::~NetworkTrap() {
  // The order matters: shutdown wakes the thread from accept4, join waits for it to finish, and
  // only then is the descriptor closed, so its number cannot be reused while the thread still
  // holds it.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> NetworkTrap::asked() {
  // Returns a copy taken under the lock, because the thread may be adding to the list while the
  // browser runs.
  std::lock_guard lock(mutex_);
  return asked_;
}

std::string Firefox::missing() {
  if (!fs::exists(kFirefox)) return "firefox-esr is not installed";
  if (!fs::exists(fs::path(kExtensionFolder) / "manifest.json")) {
    return "webext-keepassxc-browser is not installed";
  }
  return "";
}

Firefox::Firefox(Options options) : options_(std::move(options)) {}

Firefox::~Firefox() {
  // The browser is stopped before the members go, so the trap is still listening while it ends.
  // There is no process if start() was never called.
  if (process_) process_->stop();
}

void Firefox::writeProfile() const {
  fs::create_directories(options_.profile / "extensions");
  // A file named by the extension's id holding its folder installs it unpacked, as it stands.
  std::ofstream(options_.profile / "extensions" / kExtension) << kExtensionFolder;
  std::string names;
  // Joins without a leading comma: shop.example and forum.test become "shop.example,forum.test".
  for (const std::string& n : options_.localNames) names += (names.empty() ? "" : ",") + n;
  std::ofstream prefs(options_.profile / "user.js");
  for (const auto& [name, value] : preferences(names, trap_.port())) {
    prefs << "user_pref(" << prefValue(json::value(json::string(name))) << ", " << prefValue(value)
          << ");\n";
  }
}

bool Firefox::start(std::string& error) {
  writeProfile();
  // Remote settings (Mozilla's lists and experiments) take their server from the profile only
  // when told to.
  std::vector<std::string> argv{"env", "HOME=" + options_.home.string(),
                                "MOZ_REMOTE_SETTINGS_DEVTOOLS=1"};
  // env applies assignments in order, so an entry named HOME in the options would override the one
  // set above.
  for (const auto& [name, value] : options_.environment) argv.push_back(name + "=" + value);
  // The last flag lets Marionette enter the chrome context, which openExtensionPage() depends on.
  argv.insert(argv.end(),
              {kFirefox, "--headless", "--no-remote", "--profile", options_.profile.string(),
               "--marionette", "-remote-allow-system-access"});
  process_ = std::make_unique<ChildProcess>(argv);
  if (!process_->started()) {
    error = "firefox-esr did not start";
    return false;
  }
  // The port file appears once Marionette listens; a browser that dies first is seen at once.
  const fs::path portFile = options_.profile / "MarionetteActivePort";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int port = 0;
  while (port == 0) {
    // This wait is also the pause between looks at the port file. A true result means the process
    // has ended.
    if (process_->wait(std::chrono::milliseconds(100))) {
      error = "firefox-esr ended at start";
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      error = "Marionette did not start listening";
      return false;
    }
    // The file is opened anew on each round. While it is missing or empty, port stays 0 and the
    // loop goes on.
    std::ifstream in(portFile);
    in >> port;
  }
  if (!marionette_.connect(port) ||
      !marionette_.command("WebDriver:NewSession", {{"capabilities", json::object{}}})) {
    error = marionette_.lastError();
    return false;
  }
  const auto tab = marionette_.value("WebDriver:GetWindowHandle");
  if (!tab || !tab->is_string()) {
    error = marionette_.lastError();
    return false;
  }
  // The new session's current tab is the one closeExtensionPage() returns to.
  firstTab_ = std::string(tab->as_string());
  return true;
}

std::string Firefox::extensionPage(const std::string& path) {
  return std::string("moz-extension://") + kExtensionUuid + "/" + path;
}

bool Firefox::openExtensionPage(const std::string& path) {
  if (!marionette_.command("Marionette:SetContext", {{"value", "chrome"}})) return false;
  const bool opened =
      marionette_
          .script(
              "const win = Services.wm.getMostRecentWindow('navigator:browser');"
              "win.gBrowser.selectedTab = win.gBrowser.addTab(arguments[0], {"
              "  triggeringPrincipal: Services.scriptSecurityManager.getSystemPrincipal()});"
              "return true;",
              {json::value(extensionPage(path))})
          .has_value();
  // Runs even when the script failed, and before any result is checked, so that later commands do
  // not run in the chrome context by mistake.
  const bool back =
      marionette_.command("Marionette:SetContext", {{"value", "content"}}).has_value();
  const auto tabs = marionette_.value("WebDriver:GetWindowHandles");
  // The last handle is taken as the new tab's. Fewer than two handles means there is no tab
  // besides the first.
  if (!opened || !back || !tabs || !tabs->is_array() || tabs->as_array().size() < 2) return false;
  if (!marionette_.command("WebDriver:SwitchToWindow",
                           {{"handle", tabs->as_array().back()}, {"focus", true}})) {
    return false;
  }
  // The load is under way; the page is ours once the tab shows its address.
  return !waitFor("return document.readyState === 'complete' && location.href === arguments[0];",
                  {json::value(extensionPage(path))})
              .is_null();
}

bool Firefox::closeExtensionPage() {
  const auto tabs = marionette_.value("WebDriver:GetWindowHandles");
  // A pop-up may have closed its own tab, leaving one handle; then nothing is closed. The switch
  // below is still needed, since the session's current tab would be one that is gone.
  if (tabs && tabs->is_array() && tabs->as_array().size() > 1) {
    marionette_.command("WebDriver:SwitchToWindow", {{"handle", tabs->as_array().back()}});
    marionette_.command("WebDriver:CloseWindow");
  }
  return marionette_.command("WebDriver:SwitchToWindow", {{"handle", firstTab_}, {"focus", true}})
      .has_value();
}

bool Firefox::open(const std::string& url) {
  // Navigates the current tab, so an extension page must be closed first for this to be the first
  // tab.
  return marionette_.command("WebDriver:Navigate", {{"url", url}}).has_value();
}

std::optional<std::string> Firefox::findInShadow(const std::string& hosts, const std::string& css) {
  // The keys under which WebDriver's JSON replies hold an element's or a shadow root's reference.
  constexpr const char* kElement = "element-6066-11e4-a52e-4f735466cecf";
  constexpr const char* kShadow = "shadow-6066-11e4-a52e-4f735466cecf";
  const auto found =
      marionette_.value("WebDriver:FindElements", {{"using", "css selector"}, {"value", hosts}});
  if (!found || !found->is_array()) return std::nullopt;
  for (const json::value& host : found->as_array()) {
    if (!host.is_object() || !host.as_object().contains(kElement)) continue;
    const auto root =
        marionette_.value("WebDriver:GetShadowRoot", {{"id", host.as_object().at(kElement)}});
    // An element without a shadow root, or one removed since the search, is passed over so the
    // remaining hosts are still tried.
    if (!root || !root->is_object() || !root->as_object().contains(kShadow)) continue;
    const auto inner = marionette_.value(
        "WebDriver:FindElementFromShadowRoot",
        {{"shadowRoot", root->as_object().at(kShadow)}, {"using", "css selector"}, {"value", css}});
    if (inner && inner->is_object() && inner->as_object().contains(kElement)) {
      // The bare reference, in the form the client's click takes.
      return std::string(inner->as_object().at(kElement).as_string());
    }
  }
  return std::nullopt;
}

json::value Firefox::waitFor(const std::string& condition, const json::array& args,
                             double seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  json::value last;
  for (;;) {
    // A script that fails counts as null and is tried again, which carries the wait over a page
    // change.
    last = marionette_.script(condition, args).value_or(json::value());
    // Null, false and an empty string mean "not yet"; any other value, the number 0 included, ends
    // the wait.
    const bool truthy = !(last.is_null() || (last.is_bool() && !last.as_bool()) ||
                          (last.is_string() && last.as_string().empty()));
    if (truthy) return last;
    // Checked after the script, so the condition is looked at least once even for zero seconds.
    // With 0.25 seconds and quick scripts, looks come at about 0, 100, 200 and 300 ms, and the
    // last one gives up.
    if (std::chrono::steady_clock::now() > deadline) return nullptr;
    // The browser works on its own; a short pause between looks keeps from busying it.
    ::poll(nullptr, 0, 100);
  }
}

bool Firefox::screenshot(const fs::path& png) {
  const auto data = marionette_.value("WebDriver:TakeScreenshot", {{"full", false}});
  if (!data || !data->is_string()) return false;
  // Marionette sends the PNG as Base64 text, so it is decoded before any folder or file is made.
  const auto bytes = base64Decode(std::string(data->as_string()));
  if (!bytes) return false;
  fs::create_directories(png.parent_path());
  std::ofstream out(png, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes->data()),
            static_cast<std::streamsize>(bytes->size()));
  return static_cast<bool>(out);
}

}  // namespace tainik::testkit

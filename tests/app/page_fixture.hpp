#pragma once

// The page users really get (the build tree's share/tainik/web, the app's own resources) driven
// through WebKitWebDriver like a person would: clicks and typing into the real controls, the
// native clipboard read back with xclip. Each test makes a vault of its own in a fresh app.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.hpp"
#include "base/file.hpp"
#include "base/json.hpp"
#include "platform/linux/testing/child_process.hpp"
#include "tests/app/desktop_harness.hpp"

namespace tainik::pagetest {

namespace fs = std::filesystem;
using testkit::ChildProcess;
using testkit::Desktop;
using testkit::onPath;
using testkit::WebDriverClient;
using Clock = std::chrono::steady_clock;

inline constexpr const char* kPage = "vault://app/index.html";
inline constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";
// Made-up test values; failures below never print them, as they would real ones.
inline constexpr const char* kMaster = "Kashtan-Luna-42!";
inline constexpr const char* kLoginPassword = "Vx9-plum-Orbit-73";

inline json::value str(const char* s) { return json::value(s); }

// A one-pixel PNG, the cached icon of one test site.
inline constexpr char kPixelPng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00"
    "\x00\x01\x08\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c"
    "\x63\xf0\xcf\x7e\x0b\x00\x02\xb4\x01\xa8\xcb\x8f\x84\x8d\x00\x00\x00\x00\x49\x45\x4e"
    "\x44\xae\x42\x60\x82";

class PageFlowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onPath("Xvfb") || !onPath("WebKitWebDriver") || !onPath("xclip")) {
      GTEST_SKIP() << "needs Xvfb, WebKitWebDriver (webkit2gtk-driver) and xclip";
    }
    desktop_ = std::make_unique<Desktop>();
    desktop_->screen = screen();
    // Site icons come from the cache beside the vault: one site has an icon there, and the
    // others were found without one a moment ago, so no test reaches out to the web.
    const auto icons = desktop_->dir / "support" / "favicons";
    writeFileDurably(icons / "mail.acme.test.icon", std::string(kPixelPng, sizeof kPixelPng - 1));
    for (const char* site : {"bank.test", "forum.test"}) {
      writeFileDurably(icons / (std::string(site) + ".none"), "");
    }
    prepare(desktop_->dir / "support");
    desktop_->start(TAINIK_APP, (desktop_->dir / "support").string(), environment());
    ASSERT_EQ(desktop_->failure, "");
    ASSERT_TRUE(desktop_->waitForPage(kPage)) << driver().lastError();
  }

  void TearDown() override { desktop_.reset(); }

  // Puts what a test needs into the data folder before the app starts.
  virtual void prepare(const fs::path& /*folder*/) {}
  // The X screen the window opens on.
  virtual std::string screen() { return "1280x800x24"; }
  // Further variables of the app's environment.
  virtual std::map<std::string, std::string> environment() { return {}; }

  WebDriverClient& driver() { return *desktop_->client; }

  // The first element matching `selector` (CSS, or XPath when it starts with "/"), waiting up
  // to 20 s for the page to show it; empty when it never did.
  std::string find(const std::string& selector) {
    const bool xpath = selector.starts_with("/");
    const json::object query{{"using", xpath ? "xpath" : "css selector"}, {"value", selector}};
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (;;) {
      const auto found = driver().post("/element", query);
      if (found && found->is_object()) {
        if (const auto id = stringMember(found->as_object(), kElementKey)) return std::string(*id);
      }
      if (Clock::now() > deadline) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // Every element matching the CSS `selector`, in document order, once there are at least
  // `count` of them.
  std::vector<std::string> findAll(const std::string& selector, size_t count) {
    const json::object query{{"using", "css selector"}, {"value", selector}};
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (;;) {
      std::vector<std::string> ids;
      const auto found = driver().post("/elements", query);
      if (found && found->is_array()) {
        for (const auto& e : found->as_array()) {
          if (!e.is_object()) continue;
          if (const auto id = stringMember(e.as_object(), kElementKey)) ids.emplace_back(*id);
        }
      }
      if (ids.size() >= count || Clock::now() > deadline) return ids;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  bool clickElement(const std::string& id) {
    return !id.empty() && driver().post("/element/" + id + "/click", json::object{}).has_value();
  }
  // Clicks what `selector` finds. Parts of the page (the navigation, for one) are drawn anew
  // with each state the app sends, so an element found a moment ago may be gone: then the
  // search starts over.
  bool click(const std::string& selector) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (;;) {
      if (clickElement(find(selector))) return true;
      if (driver().lastError().find("stale element") == std::string::npos ||
          Clock::now() > deadline) {
        return false;
      }
    }
  }

  bool typeInto(const std::string& id, const std::string& text) {
    return !id.empty() && driver().post("/element/" + id + "/value", {{"text", text}}).has_value();
  }
  bool type(const std::string& selector, const std::string& text) {
    return typeInto(find(selector), text);
  }

  // Waits until the page's `expression` is true.
  bool until(const std::string& expression,
             std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return desktop_->waitFor("try { return !!(" + expression + "); } catch (e) { return false; }",
                             json::value(true), limit);
  }

  // The titles of the rows the list shows.
  json::value rowTitles() {
    return driver()
        .execute(
            "return [...document.querySelectorAll('.row .row-title')]"
            ".map(e => e.textContent)")
        .value_or(nullptr);
  }

  // Keeps a picture of the window for the CI artifacts; a failure to take one fails the test.
  void screenshot(const std::string& name) {
    // The picture is of what the window last drew; two frames later it has drawn what the page
    // now holds.
    ASSERT_TRUE(
        driver().execute("const done = arguments[arguments.length - 1];"
                         "requestAnimationFrame(() => requestAnimationFrame(done));",
                         true))
        << driver().lastError();
    // The driver's picture waits for the window's next update, and a page with nothing changing
    // (no caret blinking, no animation) may never send one: a pixel in a corner, too faint to
    // see, changes on every frame until the picture is taken.
    ASSERT_TRUE(driver().execute(
        "const dot = document.createElement('div'); dot.id = 'shot-tick';"
        "Object.assign(dot.style, {position: 'fixed', left: 0, top: 0, width: '1px', height: "
        "'1px', pointerEvents: 'none', zIndex: 2147483647});"
        "document.documentElement.appendChild(dot); let n = 0;"
        "const tick = () => { if (!dot.isConnected) return; n += 1;"
        "  dot.style.background = n % 2 ? 'rgba(0,0,0,0.01)' : 'rgba(0,0,0,0.02)';"
        "  requestAnimationFrame(tick); };"
        "tick(); return true;"))
        << driver().lastError();
    const auto shot = driver().get("/screenshot");
    driver().execute("document.getElementById('shot-tick')?.remove(); return true;");
    ASSERT_TRUE(shot && shot->is_string()) << driver().lastError();
    const auto png = base64Decode(shot->as_string());
    ASSERT_TRUE(png && png->size() > 8) << name;
    const fs::path folder = TAINIK_SCREENSHOTS;
    fs::create_directories(folder);
    ASSERT_TRUE(
        writeFileDurably(folder / (name + ".png"),
                         std::string_view(reinterpret_cast<const char*>(png->data()), png->size())))
        << name;
  }

  // What the clipboard offers as `target` (the text when none), read as another program would.
  static std::optional<std::string> clipboard(const std::string& target = "") {
    // xclip ends the text without a newline, and a last line without one is never read as a
    // line; the echo ends it, and is taken off again below.
    const std::string command =
        "xclip -selection clipboard" + (target.empty() ? "" : " -t " + target) + " -o && echo";
    ChildProcess xclip({"sh", "-c", command}, ChildProcess::Options{.input = {}, .outputFd = 1});
    std::string text;
    while (const auto line = xclip.readLine(std::chrono::seconds(10))) text += *line + "\n";
    if (xclip.wait(std::chrono::seconds(10)) != 0 || text.empty()) return std::nullopt;
    text.pop_back();
    return text;
  }

  // Makes the vault on the first screen, the master password typed twice.
  void createVault() {
    const auto fields = findAll(".auth-card input[type=password]", 2);
    ASSERT_EQ(fields.size(), 2u) << driver().lastError();
    screenshot("create");
    ASSERT_TRUE(typeInto(fields[0], kMaster)) << driver().lastError();
    ASSERT_TRUE(typeInto(fields[1], kMaster)) << driver().lastError();
    ASSERT_TRUE(until("!document.querySelector('.auth-card button[type=submit]').disabled"));
    ASSERT_TRUE(click(".auth-card button[type=submit]")) << driver().lastError();
    ASSERT_TRUE(until("document.querySelector('.topbar .search')"))
        << "the vault did not open after creation";
  }

  // Adds a login through the add menu and the editor form.
  void addLogin(const std::string& title, const std::string& user, const std::string& password,
                const std::string& url) {
    ASSERT_TRUE(click(".add-wrap > button")) << driver().lastError();
    // The menu lists login first.
    ASSERT_TRUE(click(".add-wrap .menu:not([hidden]) .menu-item")) << driver().lastError();
    // Title, user name, password, address, notes.
    const auto inputs = findAll(".editor .input", 5);
    ASSERT_GE(inputs.size(), 4u);
    ASSERT_TRUE(typeInto(inputs[0], title));
    ASSERT_TRUE(typeInto(inputs[1], user));
    ASSERT_TRUE(typeInto(inputs[2], password));
    ASSERT_TRUE(typeInto(inputs[3], url));
    ASSERT_TRUE(click(".editor button[type=submit]")) << driver().lastError();
    ASSERT_TRUE(
        until("!document.querySelector('.editor') && [...document.querySelectorAll("
              "'.row .row-title')].some(e => e.textContent === " +
              compact(json::value(title)) + ")"))
        << "the saved login is not in the list";
  }

  // Opens the item of the row titled `title` in the list shown. Now and then WebKit's automation
  // drops a click while the window shows a tooltip, as it does once the pointer has rested on a
  // button of the navigation, which all have one: a click that opens nothing is made again.
  bool openRow(const std::string& title) {
    const std::string quoted = compact(json::value(title));
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!click("//div[contains(@class,'row')][.//span[text()=" + quoted + "]]")) return false;
      if (until("document.querySelector('.detail h2')?.textContent === " + quoted,
                std::chrono::seconds(3))) {
        return true;
      }
    }
    return false;
  }

  // Loads axe-core (web/node_modules, from scripts/lint_web.sh's `npm ci`) into the page once
  // per document.
  void loadAxe() {
    if (driver().execute("return !!window.axe") == json::value(true)) return;
    std::ifstream in(TAINIK_AXE);
    ASSERT_TRUE(in) << "axe-core is missing: run scripts/lint_web.sh (npm ci) first";
    std::stringstream source;
    source << in.rdbuf();
    ASSERT_TRUE(driver().execute(source.str() + "\n;return true;")) << driver().lastError();
  }

  // The WCAG 2.1 A and AA faults axe finds on the screen shown, each with up to three places.
  json::value axeFaults() {
    loadAxe();
    return driver()
        .execute(
            "const done = arguments[arguments.length - 1];"
            "axe.run(document, {runOnly: {type: 'tag', values: "
            "['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa']}, resultTypes: ['violations']})"
            ".then(r => done(r.violations.map(v => v.id + ': ' + v.nodes.slice(0, 3)"
            ".map(n => n.target.join(' ') + ' ' + [...n.any, ...n.all, ...n.none]"
            ".flatMap(c => c.relatedNodes.map(r => r.html.slice(0, 120))).join(' ')).join(' | '))))"
            ".catch(e => done(['axe failed: ' + e]));",
            true)
        .value_or(json::value("no answer from axe"));
  }

  // Opens the locked vault with the master password.
  void unlock() {
    const std::string password = find(".auth-card input[autocomplete=current-password]");
    ASSERT_FALSE(password.empty()) << "the vault did not lock";
    ASSERT_TRUE(typeInto(password, kMaster));
    ASSERT_TRUE(click(".auth-card button[type=submit]"));
    ASSERT_TRUE(until("document.querySelector('.topbar .search')")) << "the vault did not open";
  }

  // What a desktop's screen locker says on the session bus as the screen locks.
  void lockTheScreen() {
    GDBusConnection* bus = testkit::connectToBus(desktop_->bus->address());
    ASSERT_NE(bus, nullptr);
    ASSERT_TRUE(testkit::ownName(bus, "org.freedesktop.ScreenSaver"));
    ASSERT_TRUE(g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/ScreenSaver",
                                              "org.freedesktop.ScreenSaver", "ActiveChanged",
                                              g_variant_new("(b)", TRUE), nullptr));
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }

  void openSection(const std::string& label) {
    ASSERT_TRUE(click(".nav-item[aria-label^=\"" + label + "\"]")) << driver().lastError();
  }

  std::unique_ptr<Desktop> desktop_;
};

}  // namespace tainik::pagetest

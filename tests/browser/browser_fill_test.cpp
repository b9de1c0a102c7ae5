// The real browser end to end: Debian's Firefox ESR, headless, with the KeePassXC-Browser
// extension, in a throw-away profile and home folder, against a login site served on 127.0.0.1
// and a vault served by tainik-bridge through tainik-browser-host. One browser serves every case,
// since starting it is the slow part; the cases run in the order written, each going on from
// where the one before left the extension (connected, allowed on the shop's site).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "base/temp_dir.hpp"
#include "tests/bridge_process.hpp"
#include "tests/browser/firefox.hpp"
#include "tests/browser/login_site.hpp"
#include "tools/totp.hpp"

namespace tainik {
namespace {
namespace fs = std::filesystem;
using testkit::Firefox;
using testkit::LoginSite;

constexpr const char* kUser = "ivan";
constexpr const char* kPassword = "s3cret-Пароль";
constexpr const char* kSecret = "JBSWY3DPEHPK3PXP";
constexpr const char* kClientName = "Firefox в тесте";
// The shop, a look-alike of it, and another site where the user signs up.
constexpr const char* kShop = "shop.example";
constexpr const char* kLookAlike = "shop-example.test";
constexpr const char* kForum = "forum.test";

class BrowserFill : public ::testing::Test {
 protected:
  struct Shared {
    TempDir dir;
    LoginSite site;
    std::unique_ptr<BridgeProcess> bridge;
    std::unique_ptr<Firefox> firefox;
    std::string error;
    // How long the shop's form took to be filled: the measure of how long the look-alike is
    // given to be filled wrongly.
    std::chrono::milliseconds fillTook{0};
  };
  static inline Shared* shared = nullptr;

  static std::map<std::string, std::string> environment(const Shared& s) {
    return {{"VAULT_SUPPORT", (s.dir / "vault").string()},
            {"HOME", (s.dir / "home").string()},
            {"XDG_CONFIG_HOME", (s.dir / "home/.config").string()},
            {"XDG_DATA_HOME", (s.dir / "home/.local/share").string()},
            {"XDG_RUNTIME_DIR", (s.dir / "run").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (s.dir / "no-bus").string()},
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (s.dir / "no-bus").string()}};
  }

  static bool fine(const json::object& reply, Shared& s, const char* what) {
    if (reply.contains("ok")) return true;
    s.error = std::string(what) + ": " + json::serialize(reply);
    return false;
  }

  // The vault with the shop's login (and its one-time code), served to browsers, and our
  // manifest in Firefox's folder as the settings write it; then the browser.
  static void SetUpTestSuite() {
    if (!Firefox::missing().empty()) return;
    shared = new Shared;
    Shared& s = *shared;
    fs::create_directories(s.dir / "home/.mozilla/firefox");
    fs::create_directories(s.dir / "run");
    fs::permissions(s.dir / "run", fs::perms::owner_all);
    s.bridge = std::make_unique<BridgeProcess>(environment(s));
    BridgeProcess& b = *s.bridge;
    const std::string url = s.site.url(kShop, "/login");
    const std::string otp =
        std::string("otpauth://totp/Shop:ivan?secret=") + kSecret + "&issuer=Shop";
    json::object login{{"t", "login"},  {"title", "Магазин"}, {"url", url},
                       {"user", kUser}, {"pass", kPassword},  {"otp", otp}};
    if (!fine(b.call("vault.create", jsonObject({{"password", "correct horse"}})), s, "create") ||
        !fine(b.call("item.save", jsonObject({{"item", login}})), s, "save") ||
        !fine(b.call("set", jsonObject({{"key", "browser"}, {"value", true}})), s, "set") ||
        !fine(b.call("browser.install", jsonObject({{"id", "firefox"}})), s, "install")) {
      return;
    }
    s.firefox = std::make_unique<Firefox>(Firefox::Options{
        .home = s.dir / "home",
        .profile = s.dir / "profile",
        .environment = {{"XDG_RUNTIME_DIR", (s.dir / "run").string()}},
        .localNames = {kShop, kLookAlike, kForum},
    });
    s.firefox->start(s.error);
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }

  void SetUp() override {
    if (const std::string missing = Firefox::missing(); !missing.empty()) GTEST_SKIP() << missing;
    ASSERT_TRUE(shared->error.empty()) << shared->error;
  }

  Firefox& firefox() { return *shared->firefox; }
  testkit::MarionetteClient& marionette() { return shared->firefox->marionette(); }
  BridgeProcess& bridge() { return *shared->bridge; }

  json::array requests() {
    const json::object reply = bridge().call("state");
    const json::value* b =
        reply.contains("ok") ? reply.at("ok").as_object().if_contains("browser") : nullptr;
    return b != nullptr && b->is_object() && b->as_object().contains("requests")
               ? b->as_object().at("requests").as_array()
               : json::array();
  }

  // The first request of that kind the app puts to the user within `seconds`.
  std::optional<json::object> waitForRequest(const std::string& kind, double seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
      for (const json::value& r : requests()) {
        if (r.at("kind") == json::value(kind)) return r.as_object();
      }
      firefox().waitFor("return false;", {}, 0.1);
    }
    return std::nullopt;
  }

  void answer(const json::object& request, bool allow, const std::string& name = "",
              bool remember = false) {
    const json::object reply =
        bridge().call("browser.answer", json::object{{"request", request.at("id")},
                                                     {"allow", allow},
                                                     {"name", name},
                                                     {"remember", remember}});
    ASSERT_TRUE(reply.contains("ok")) << json::serialize(reply);
  }

  json::value fieldValue(const char* id) {
    return marionette()
        .script("const f = document.getElementById(arguments[0]); return f ? f.value : null;",
                {json::value(id)})
        .value_or(nullptr);
  }

  // Opens the extension's pop-up in a tab of its own and answers which of its states it shows
  // ("not-configured": a manager is there and the extension is not connected to it). One opened
  // while the extension is still starting is never told its state: it is opened again, as a
  // user would.
  std::string openPopup() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!firefox().openExtensionPage("popups/popup.html")) break;
      const json::value state = firefox().waitFor(
          "const shown = [...document.querySelectorAll('.container > div[id]')]"
          "  .filter((e) => e.id !== 'settings' && e.id !== 'popup-alerts' && "
          "e.checkVisibility());"
          "return shown.length ? shown[0].id : '';",
          {}, 3);
      if (state.is_string()) return std::string(state.as_string());
      firefox().closeExtensionPage();
    }
    return "no state: " + marionette().lastError();
  }

  // One of the extension's own elements on the page (its icons and banners live in shadow roots
  // of elements it adds to the body), once it is there.
  std::optional<std::string> waitInShadow(const std::string& css, double seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    for (;;) {
      if (auto found = firefox().findInShadow("body > div", css)) return found;
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      firefox().waitFor("return false;", {}, 0.2);
    }
  }

  void screenshot(const std::string& name) {
    EXPECT_TRUE(firefox().screenshot(fs::path(TAINIK_SCREENSHOTS) / name)) << name;
  }
};

// The extension finds our manifest in the browser's home folder, starts the host it names, and
// reaches the app through it: its pop-up shows a manager with an open vault that it is not yet
// connected to.
TEST_F(BrowserFill, TheExtensionStartsTheHost) {
  EXPECT_EQ(openPopup(), "not-configured");
  EXPECT_TRUE(firefox().closeExtensionPage());
}

// "Connect" asks the app, which asks the user; the name the user gives is the one the extension
// shows. Then the extension is told to fill a page with one match at once, as a user would.
TEST_F(BrowserFill, AssociationIsAnsweredInTheApp) {
  ASSERT_EQ(openPopup(), "not-configured");
  const auto connect = marionette().find("#connect-button");
  ASSERT_TRUE(connect) << marionette().lastError();
  ASSERT_TRUE(marionette().click(*connect)) << marionette().lastError();
  const auto request = waitForRequest("associate");
  ASSERT_TRUE(request) << "no association request in the snapshot";
  answer(*request, true, kClientName);
  firefox().closeExtensionPage();

  const json::value state = bridge().call("state").at("ok");
  const json::array& clients = state.at("browser").at("clients").as_array();
  ASSERT_EQ(clients.size(), 1u) << json::serialize(state.at("browser"));
  EXPECT_EQ(clients[0].at("name"), kClientName);

  EXPECT_EQ(openPopup(), "configured-and-associated");
  EXPECT_EQ(marionette().script("return document.getElementById('associated-identifier')"
                                ".textContent;"),
            kClientName);
  firefox().closeExtensionPage();

  ASSERT_TRUE(firefox().openExtensionPage("options/options.html"));
  const auto single = marionette().find("#autoFillSingleEntry");
  ASSERT_TRUE(single) << marionette().lastError();
  if (marionette().script("return document.getElementById('autoFillSingleEntry').checked;") !=
      json::value(true)) {
    ASSERT_TRUE(marionette().click(*single));
  }
  // The options page keeps the choice in the extension's storage; it is there once it reads back.
  EXPECT_EQ(firefox().waitFor("return browser.storage.local.get('settings')"
                              ".then((s) => s.settings && s.settings.autoFillSingleEntry);"),
            true);
  firefox().closeExtensionPage();
}

// The shop's login page asks for the shop's login: the app asks the user once for this site and
// that login, and the form is filled.
TEST_F(BrowserFill, TheLoginFormIsFilled) {
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(firefox().open(shared->site.url(kShop, "/login"))) << marionette().lastError();
  const auto access = waitForRequest("access");
  ASSERT_TRUE(access) << "no access request in the snapshot";
  EXPECT_NE(std::string(access->at("site").as_string()).find(kShop), std::string::npos)
      << json::serialize(*access);
  answer(*access, true, "", true);
  EXPECT_EQ(firefox().waitFor("return document.getElementById('pass').value;"), kPassword);
  shared->fillTook = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  EXPECT_EQ(fieldValue("user"), kUser);
  screenshot("browser-filled-login.png");
}

// The same page under a look-alike name gets nothing: no question to the user, no login. It is
// given three times as long as the real one took to be filled, and at least two seconds.
TEST_F(BrowserFill, ALookAlikeSiteGetsNothing) {
  ASSERT_TRUE(firefox().open(shared->site.url(kLookAlike, "/login"))) << marionette().lastError();
  EXPECT_EQ(marionette().script("return document.title;").value_or(nullptr), "Вход");
  const double wait = std::max(2.0, 3 * static_cast<double>(shared->fillTook.count()) / 1000);
  EXPECT_FALSE(waitForRequest("access", wait)) << "the look-alike was offered the shop's login";
  EXPECT_EQ(fieldValue("user"), "");
  EXPECT_EQ(fieldValue("pass"), "");
  screenshot("browser-look-alike.png");
}

// A form submitted on a site the vault knows nothing of: the extension offers to save what was
// typed, and "New" adds it to the vault.
TEST_F(BrowserFill, ASubmittedLoginIsSaved) {
  ASSERT_TRUE(firefox().open(shared->site.url(kForum, "/signup"))) << marionette().lastError();
  // The extension watches the form once it has looked at it, which its icon in the user name
  // field shows; a form sent before that goes by unseen.
  ASSERT_TRUE(waitInShadow(".kpxc-username-icon")) << "the extension did not look at the form";
  const auto user = marionette().find("#user");
  const auto pass = marionette().find("#pass");
  ASSERT_TRUE(user && pass) << marionette().lastError();
  ASSERT_TRUE(marionette().type(*user, "petr"));
  ASSERT_TRUE(marionette().type(*pass, "Новый-пароль-42"));
  const auto go = marionette().find("#go");
  ASSERT_TRUE(go && marionette().click(*go));
  EXPECT_FALSE(firefox().waitFor("return document.getElementById('done') !== null;").is_null());

  // The banner "save these credentials?" comes on the page the form led to.
  const auto save = waitInShadow("#kpxc-banner-btn-new");
  ASSERT_TRUE(save) << "the extension offered nothing to save";
  screenshot("browser-save-banner.png");
  ASSERT_TRUE(marionette().click(*save)) << marionette().lastError();

  std::optional<json::value> saved;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!saved && std::chrono::steady_clock::now() < until) {
    const json::value state = bridge().call("state").at("ok");
    for (const json::value& item : state.at("items").as_array()) {
      if (item.as_object().contains("user") && item.at("user") == "petr") saved = item;
    }
    if (!saved) firefox().waitFor("return false;", {}, 0.2);
  }
  ASSERT_TRUE(saved) << "no login saved";
  EXPECT_EQ(saved->at("pass"), "Новый-пароль-42");
  EXPECT_NE(std::string(saved->at("url").as_string()).find(kForum), std::string::npos)
      << json::serialize(*saved);
}

// A one-time-code field on the shop's site: the extension's icon beside it fills the login's
// current code.
TEST_F(BrowserFill, AOneTimeCodeIsFilled) {
  ASSERT_TRUE(firefox().open(shared->site.url(kShop, "/code"))) << marionette().lastError();
  const auto icon = waitInShadow(".kpxc-totp-icon");
  ASSERT_TRUE(icon) << "no one-time-code icon beside the field";
  ASSERT_TRUE(marionette().click(*icon)) << marionette().lastError();
  const json::value code = firefox().waitFor("return document.getElementById('code').value;");
  ASSERT_TRUE(code.is_string()) << "the code field stayed empty";
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The code of this period, or of the one before when the fill came just before it turned.
  const auto current = TOTP::code(kSecret, 6, 30, "SHA1", now);
  const auto before = TOTP::code(kSecret, 6, 30, "SHA1", now - 30);
  EXPECT_TRUE(code == json::value(*current) || code == json::value(*before))
      << json::serialize(code);
  screenshot("browser-filled-code.png");
}

// Everything above happened on this machine: the browser asked no host but the test's.
TEST_F(BrowserFill, NothingWentOutsideTheMachine) {
  const std::vector<std::string> asked = firefox().outsideRequests();
  EXPECT_TRUE(asked.empty()) << asked.size() << " requests, the first: " << asked.front();
}

}  // namespace
}  // namespace tainik

// The real desktop app under a private X server and session bus, driven through WebKitWebDriver:
// what only the window can show (the page served by the "vault" scheme, the message handler
// with reply, the navigation policy) checked from inside the page.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/file.hpp"
#include "base/json.hpp"
#include "tests/app/desktop_harness.hpp"

namespace tainik {
namespace {

namespace fs = std::filesystem;
using testkit::descendantsNamed;
using testkit::Desktop;
using testkit::onPath;
using testkit::WebDriverClient;
using Clock = std::chrono::steady_clock;

constexpr const char* kPage = "vault://app/index.html";

// The app as installed: bin/tainik beside share/tainik/web, so it finds a page of the test's
// own rather than whatever the build tree holds.
void installFixture(const fs::path& prefix) {
  fs::create_directories(prefix / "bin");
  fs::copy_file(TAINIK_APP, prefix / "bin" / "tainik");
  const fs::path web = prefix / "share" / "tainik" / "web";
  writeFileDurably(web / "index.html",
                   "<!doctype html><meta charset=\"utf-8\"><title>fixture</title>\n"
                   "<script type=\"module\" src=\"js/main.mjs\"></script>\n"
                   "<script>window.marker = 'index';\n"
                   // Leaves a trace outside the page of every time it loads.
                   "window.webkit.messageHandlers.vault.postMessage("
                   "{method: 'set', args: {key: 'accent', value: 'page loaded'}});</script>\n");
  // Module scripts run only when served with a script type, so this checks the header too.
  writeFileDurably(web / "js" / "main.mjs", "window.moduleLoaded = true;\n");
  writeFileDurably(web / "data.json", "{\"served\": true}\n");
  writeFileDurably(web / "other.html", "<!doctype html><script>window.marker = 'other';</script>");
  writeFileDurably(prefix / "share" / "tainik" / "secret.txt", "beside the page\n");
}

class DesktopAppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!onPath("Xvfb") || !onPath("WebKitWebDriver")) return;
    desktop_ = new Desktop;
    installFixture(desktop_->dir / "prefix");
    desktop_->start(desktop_->dir / "prefix" / "bin" / "tainik");
  }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }
  void SetUp() override {
    if (desktop_ == nullptr) GTEST_SKIP() << "needs Xvfb and WebKitWebDriver (webkit2gtk-driver)";
    ASSERT_EQ(desktop_->failure, "");
    ASSERT_TRUE(desktop_->waitForPage(kPage)) << desktop_->client->lastError();
  }

  WebDriverClient& driver() { return *desktop_->client; }

  // Runs an async script whose completion gets `expression` evaluated against the bridge call
  // `message`: the reply value (sent as its JSON text) on success, {error: message} on failure.
  json::value callBridge(const std::string& message) {
    const auto value = driver().execute(
        "const done = arguments[arguments.length - 1];"
        "window.webkit.messageHandlers.vault.postMessage(" +
            message +
            ").then(v => done({value: JSON.parse(v)}), e => done({error: String(e.message)}));",
        true);
    EXPECT_TRUE(value.has_value()) << driver().lastError();
    return value.value_or(nullptr);
  }

  static Desktop* desktop_;
};

Desktop* DesktopAppTest::desktop_ = nullptr;

TEST_F(DesktopAppTest, ServesThePageFilesWithTheirTypesAndNothingElse) {
  EXPECT_EQ(driver().execute("return window.moduleLoaded === true"), json::value(true));

  const auto fetched = driver().execute(
      "const done = arguments[arguments.length - 1];"
      "const type = u => fetch(u).then(r => r.headers.get('content-type'), () => 'failed');"
      "Promise.all(['data.json', 'js/main.mjs', '/', 'missing.html', '/%2e%2e/secret.txt',"
      "             '/js/%2e%2e%2f%2e%2e%2fsecret.txt', 'data.json?x=1#top']"
      "  .map(type)).then(done);",
      true);
  ASSERT_TRUE(fetched.has_value()) << driver().lastError();
  const json::array expected{"application/json", "text/javascript", "text/html",       "failed",
                             "failed",           "failed",          "application/json"};
  EXPECT_EQ(*fetched, json::value(expected));
}

TEST_F(DesktopAppTest, BridgeAnswersThroughTheMessageHandler) {
  const json::value state = callBridge("{method: 'state'}");
  ASSERT_TRUE(state.is_object()) << compact(state);
  const json::value* snapshot = state.as_object().if_contains("value");
  ASSERT_TRUE(snapshot != nullptr && snapshot->is_object()) << compact(state);
  EXPECT_EQ(snapshot->as_object().at("platform"), json::value("linux"));

  const std::pair<const char*, const char*> refusals[] = {
      {"'state'", "bad message"},
      {"[1, 2]", "bad message"},
      {"{method: 5}", "bad message"},
      {"{args: {}}", "bad message"},
      {"{method: 'no.such'}", "unknown method"},
  };
  for (const auto& [message, error] : refusals) {
    EXPECT_EQ(callBridge(message), json::value(json::object{{"error", error}})) << message;
  }
}

TEST_F(DesktopAppTest, HapticsAreThereAndDoNothing) {
  EXPECT_EQ(driver().execute("return typeof window.__haptic"), json::value("function"));
  EXPECT_EQ(driver().execute("window.__haptic(); return 'still here'"), json::value("still here"));
}

TEST_F(DesktopAppTest, StaysOnTheVaultScheme) {
  // window.open() bypasses the navigation policy; the app gives it no window.
  EXPECT_EQ(driver().execute("return window.open('vault://app/other.html') === null"),
            json::value(true));

  // The driver's own status page answers at once, so only the policy can keep the window here.
  const std::string away = "http://127.0.0.1:" + std::to_string(desktop_->port) + "/status";
  driver().post("/url", {{"url", away}});
  EXPECT_EQ(driver().get("/url"), json::value(kPage));
  EXPECT_EQ(driver().execute("return window.marker"), json::value("index"));

  // Another page of our own is followed, whatever the host; then back to the start for the
  // other tests.
  ASSERT_TRUE(driver().post("/url", {{"url", "vault://elsewhere/other.html?q=1"}}))
      << driver().lastError();
  EXPECT_EQ(driver().execute("return window.marker"), json::value("other"));
  ASSERT_TRUE(driver().post("/url", {{"url", kPage}})) << driver().lastError();
}

TEST_F(DesktopAppTest, WindowKeepsItsMinimumAndRemembersItsFrame) {
  const fs::path state = desktop_->dir / "config" / "tainik" / "window.json";
  const auto saved = [&state]() -> json::value {
    const auto text = readFile(state);
    const auto doc = text ? parseJson(*text) : std::nullopt;
    const json::value* main =
        doc && doc->is_object() ? doc->as_object().if_contains("main") : nullptr;
    if (main == nullptr || !main->is_object()) return nullptr;
    return json::array{main->as_object().at("width"), main->as_object().at("height")};
  };

  ASSERT_TRUE(driver().post("/window/rect", {{"width", 100}, {"height", 100}}))
      << driver().lastError();
  const auto small = driver().get("/window/rect");
  ASSERT_TRUE(small && small->is_object()) << driver().lastError();
  // The driver's sizes leave out the title bar and the frame, which count towards the minimum of
  // 420 x 620 for the whole window; without a minimum GTK would give 170 x 100.
  EXPECT_GE(small->as_object().at("width").to_number<int>(), 400);
  EXPECT_GE(small->as_object().at("height").to_number<int>(), 500);

  ASSERT_TRUE(driver().post("/window/rect", {{"width", 900}, {"height", 700}}))
      << driver().lastError();
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  const json::value expected = json::array{900, 700};
  while (saved() != expected && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(saved(), expected);
}

// Last, as the driver drops its session once the page it drives is gone; the app's reload is
// then seen through the setting the start page writes whenever it loads.
TEST_F(DesktopAppTest, ReloadsThePageWhenItsProcessDies) {
  const fs::path settings = desktop_->dir / "config" / "tainik" / "settings.json";
  const auto accent = [&settings]() -> std::string {
    const auto text = readFile(settings);
    const auto doc = text ? parseJson(*text) : std::nullopt;
    if (!doc || !doc->is_object()) return "";
    return std::string(stringMember(doc->as_object(), "accent").value_or(""));
  };
  ASSERT_EQ(callBridge("{method: 'set', args: {key: 'accent', value: 'before crash'}}"),
            json::value(json::object{{"value", nullptr}}));
  ASSERT_EQ(accent(), "before crash");

  // WebKit's page processes are named after their executable, cut to 15 characters.
  const auto pages = descendantsNamed(desktop_->driver->pid(), "WebKitWebProces");
  ASSERT_FALSE(pages.empty());
  for (const pid_t pid : pages) ::kill(pid, SIGKILL);

  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (accent() != "page loaded" && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(accent(), "page loaded");
}

}  // namespace
}  // namespace tainik

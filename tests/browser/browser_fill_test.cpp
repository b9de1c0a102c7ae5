// The real browser end to end: Debian's Firefox ESR, headless, with the KeePassXC-Browser
// extension, in a throw-away profile and home folder, against a login site served on 127.0.0.1.
// One browser serves every case: starting it is the slow part.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "base/temp_dir.hpp"
#include "engine/browser_manifests.hpp"
#include "tests/browser/firefox.hpp"
#include "tests/browser/login_site.hpp"

namespace tainik {
namespace {
namespace fs = std::filesystem;
using testkit::Firefox;
using testkit::LoginSite;

std::string slurp(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A stand-in host that keeps what the browser sends it, to show who starts it with what.
constexpr const char* kRecorder = "#!/bin/sh\nexec cat >> \"$0.input\"\n";

class BrowserFill : public ::testing::Test {
 protected:
  struct Shared {
    TempDir dir;
    LoginSite site;
    fs::path host = dir / "bin/tainik-browser-host";
    std::unique_ptr<Firefox> firefox;
    std::string error;
  };
  static inline Shared* shared = nullptr;

  static void SetUpTestSuite() {
    if (!Firefox::missing().empty()) return;
    shared = new Shared;
    fs::create_directories(shared->host.parent_path());
    std::ofstream(shared->host) << kRecorder;
    fs::permissions(shared->host, fs::perms::owner_all);
    const fs::path home = shared->dir / "home";
    // The manifest as the app's settings write it.
    browsers::install(*browsers::find("firefox"), {home, home / ".config", shared->host}, false);
    shared->firefox = std::make_unique<Firefox>(Firefox::Options{
        .home = home,
        .profile = shared->dir / "profile",
        .environment = {{"XDG_RUNTIME_DIR", (shared->dir / "run").string()}},
        .localNames = {"shop.example", "shop-example.test"},
    });
    shared->firefox->start(shared->error);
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
};

// The extension finds the manifest in the browser's home folder, starts the host it names and
// opens the protocol with its session key.
TEST_F(BrowserFill, TheExtensionStartsTheHost) {
  const fs::path input = shared->host.string() + ".input";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (slurp(input).find("\"action\":\"change-public-keys\"") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    firefox().waitFor("return false;", {}, 0.1);
  }
  const std::string frames = slurp(input);
  ASSERT_GE(frames.size(), 4u) << "the host was not started";
  // Native messaging's frame: a 32-bit length in the machine's order, then the JSON.
  std::uint32_t length = 0;
  std::memcpy(&length, frames.data(), sizeof length);
  ASSERT_LE(4 + length, frames.size());
  const auto first = parseJson(frames.substr(4, length));
  ASSERT_TRUE(first && first->is_object()) << frames.substr(4, length);
  EXPECT_EQ(first->at("action"), "change-public-keys");
  EXPECT_TRUE(first->as_object().contains("publicKey"));
  EXPECT_TRUE(first->as_object().contains("clientID"));

  // Its own pages, where the user connects it to a manager, open for the test too.
  ASSERT_TRUE(firefox().openExtensionPage("popups/popup.html")) << marionette().lastError();
  EXPECT_TRUE(marionette().find("#connect-button")) << marionette().lastError();
}

// Every host name the test maps reaches the site on 127.0.0.1, without a name server.
TEST_F(BrowserFill, LookAlikeNamesReachTheLocalSite) {
  for (const char* host : {"127.0.0.1", "shop.example", "shop-example.test"}) {
    ASSERT_TRUE(
        marionette().command("WebDriver:Navigate", {{"url", shared->site.url(host, "/login")}}))
        << host << ": " << marionette().lastError();
    EXPECT_EQ(marionette().script("return document.title;").value_or(nullptr), "Вход") << host;
  }
  EXPECT_TRUE(firefox().screenshot(fs::path(TAINIK_SCREENSHOTS) / "browser-login-page.png"));
}

}  // namespace
}  // namespace tainik

// The account states in the real window: a second computer joins an account from the first
// screen, the vault locks when the first computer changes the master password, the service
// ends the sign-in, and a forgotten master password is wiped from the unlock screen. The first
// computer is a tainik-bridge process; both talk to a tainik-hub on 127.0.0.1, all started here.
#include "tests/app/page_fixture.hpp"
#include "tests/bridge_process.hpp"
#include "tests/hub_process.hpp"

namespace tainik {
namespace {

using namespace pagetest;  // NOLINT(build/namespaces): the fixture's helpers and test values

constexpr const char* kAccountPassword = "Orbit-plum-account-9";
constexpr const char* kNewMaster = "Lipa-Veter-58?";

class AccountFlowsTest : public PageFlowsTest {
 protected:
  std::map<std::string, std::string> environment() override {
    hub_ = std::make_unique<HubProcess>(desktop_->dir / "hub");
    // No pin with VAULT_HUB_URL: the hub's own certificate is the trusted authority.
    return {{"VAULT_HUB_URL", hub_->url}, {"SSL_CERT_FILE", hub_->certificate.string()}};
  }

  void TearDown() override {
    first_.reset();
    PageFlowsTest::TearDown();
    hub_.reset();
  }

  // The first computer: a vault with one login, on a new account.
  void startFirstComputer() {
    const fs::path home = desktop_->dir / "first";
    const std::string noBus = "unix:path=" + (home / "no-bus").string();
    first_ = std::make_unique<BridgeProcess>(
        std::map<std::string, std::string>{{"VAULT_SUPPORT", (home / "vault").string()},
                                           {"VAULT_HUB_URL", hub_->url},
                                           {"SSL_CERT_FILE", hub_->certificate.string()},
                                           {"HOME", home.string()},
                                           {"XDG_CONFIG_HOME", (home / "config").string()},
                                           {"DBUS_SESSION_BUS_ADDRESS", noBus},
                                           {"DBUS_SYSTEM_BUS_ADDRESS", noBus}});
    ASSERT_EQ(errorOf(first_->call("vault.create", jsonObject({{"password", kMaster}}))), "");
    const json::object item = jsonObject({{"t", "login"}, {"title", "Почта"}, {"pass", "p1"}});
    ASSERT_EQ(errorOf(first_->call("item.save", jsonObject({{"item", item}}))), "");
    ASSERT_EQ(errorOf(first_->call("account.register",
                                   jsonObject({{"login", "alice"},
                                               {"password", kAccountPassword},
                                               {"invite", json::string(hub_->invite())}}))),
              "");
    ASSERT_EQ(synced(*first_).at("sync").at("state"), "idle");
  }

  static std::string errorOf(const json::object& reply) {
    return reply.contains("error") ? std::string(reply.at("error").as_string()) : "";
  }

  // Waits for the run under way, then runs one more to its end; the final snapshot.
  static json::object synced(BridgeProcess& bridge) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    const auto state = [&] {
      if (Clock::now() > deadline) throw std::runtime_error("no sync");
      return bridge.call("state").at("ok").as_object();
    };
    json::object now = state();
    while (now.at("sync").at("state") == "syncing") now = state();
    const json::value before = now.at("sync").at("last");
    bridge.call("sync.now");
    for (;;) {
      now = state();
      const json::object& sync = now.at("sync").as_object();
      if (sync.at("state") == "error" || sync.at("state") == "off") return now;
      if (sync.at("state") == "idle" && sync.at("last") != before) return now;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The text of the first element `selector` finds, "" when there is none.
  std::string textOf(const std::string& selector) {
    const auto text = driver().execute("const e = document.querySelector(" +
                                       compact(json::value(selector.c_str())) +
                                       "); return e ? e.textContent : '';");
    return text && text->is_string() ? std::string(text->as_string()) : "";
  }

  void unlockWith(const char* password) {
    const std::string field = find(".unlock input[type=password]");
    ASSERT_FALSE(field.empty()) << "no unlock screen";
    ASSERT_TRUE(typeInto(field, password));
    ASSERT_TRUE(click(".unlock button[type=submit]")) << driver().lastError();
    ASSERT_TRUE(until("document.querySelector('.topbar .search')")) << "the vault did not open";
  }

  void syncFromTheAccountView() {
    ASSERT_NO_FATAL_FAILURE(openSection("Аккаунт"));
    ASSERT_TRUE(click("//button[contains(., 'Синхронизировать')]")) << driver().lastError();
  }

  std::unique_ptr<HubProcess> hub_;
  std::unique_ptr<BridgeProcess> first_;
};

TEST_F(AccountFlowsTest, ASecondComputerJoinsRelocksIsSignedOutAndWipesAForgottenVault) {
  ASSERT_NO_FATAL_FAILURE(startFirstComputer());

  // Join from the first screen: no vault here, the account's arrives and asks for its password.
  ASSERT_TRUE(click("//button[text()='Войти в аккаунт']")) << driver().lastError();
  ASSERT_TRUE(type(".sign-in input[name=login]", "alice")) << driver().lastError();
  ASSERT_TRUE(type(".sign-in input[name=password]", kAccountPassword));
  screenshot("join-account");
  ASSERT_TRUE(click(".sign-in button[type=submit]")) << driver().lastError();
  ASSERT_TRUE(until("document.querySelector('.unlock input[type=password]')"))
      << textOf(".auth-card");
  EXPECT_NE(textOf(".auth-card .notes").find("Хранилище пришло из аккаунта alice"),
            std::string::npos)
      << textOf(".auth-card .notes");
  // This desktop has no Secret Service provider: the sign-in will not outlive the app.
  EXPECT_TRUE(
      until("document.querySelector('.auth-card .notes').textContent"
            ".includes('Вход не сохранится после перезапуска')"))
      << textOf(".auth-card .notes");
  screenshot("join-unlock");
  ASSERT_NO_FATAL_FAILURE(unlockWith(kMaster));
  ASSERT_TRUE(until("document.querySelectorAll('.row').length === 1")) << compact(rowTitles());
  EXPECT_EQ(rowTitles(), json::value(json::array{"Почта"}));
  EXPECT_EQ(driver().execute("return document.activeElement.classList.contains('vlist')"),
            json::value(true))
      << "the list takes the arrow keys at once";

  // A new master password on the first computer locks this one, and the lock screen says why.
  ASSERT_EQ(
      errorOf(first_->call("vault.change", jsonObject({{"old", kMaster}, {"new", kNewMaster}}))),
      "");
  synced(*first_);
  ASSERT_NO_FATAL_FAILURE(syncFromTheAccountView());
  ASSERT_TRUE(until("document.querySelector('.unlock input[type=password]')"))
      << "the vault did not lock";
  ASSERT_TRUE(
      until("document.querySelector('.auth-card .notes').textContent.includes("
            "'Мастер-пароль изменён на другом устройстве: введите новый')"))
      << textOf(".auth-card .notes");
  screenshot("relocked");
  ASSERT_NO_FATAL_FAILURE(unlockWith(kNewMaster));
  // The unlock starts a run of its own; while it lasts the sync button is disabled, so a click
  // made then would be lost.
  ASSERT_TRUE(
      until("document.querySelector('.nav-sync').textContent.startsWith('Синхронизировано')"))
      << textOf(".nav-sync");

  // The service forgets every sign-in: the next run signs out, and the page says so.
  hub_->restartEmpty();
  ASSERT_NO_FATAL_FAILURE(syncFromTheAccountView());
  ASSERT_TRUE(until("document.querySelector('.nav-sync').textContent === 'Нужно войти заново'"))
      << textOf(".nav-sync");
  ASSERT_TRUE(until("document.querySelector('.page .notice[role=alert]')"));
  EXPECT_NE(textOf(".page .notice[role=alert]").find("Нужно войти заново"), std::string::npos);
  EXPECT_TRUE(until("document.querySelector('.sign-in')")) << "a way to sign in again";
  screenshot("signed-out-by-service");

  // Forgot the master password: wiped from the unlock screen, with the word typed out.
  ASSERT_TRUE(click(".topbar button[aria-label='Заблокировать']")) << driver().lastError();
  ASSERT_TRUE(click("//button[text()='Забыли мастер-пароль?']")) << driver().lastError();
  ASSERT_TRUE(until("document.querySelector('dialog[open] .btn-danger').disabled"));
  ASSERT_TRUE(type("dialog[open] input", "стереть")) << driver().lastError();
  screenshot("forgot-master-password");
  ASSERT_TRUE(until("!document.querySelector('dialog[open] .btn-danger').disabled"));
  ASSERT_TRUE(click("dialog[open] .btn-danger")) << driver().lastError();
  // No vault any more: the first screen, with both ways in.
  ASSERT_TRUE(until("document.querySelector('.start-tabs')")) << textOf("#app");
  screenshot("start-after-wipe");
}

}  // namespace
}  // namespace tainik

// What the desktop app keeps of the passwords once the vault is locked: the real app under a
// private X server, unlocked through its page, locked, and its memory read from outside. The app
// refuses that to other processes of its user, so the test needs root (or CAP_SYS_PTRACE) and
// says so when it lacks it.
#include <system_error>

#include "tests/app/page_fixture.hpp"
#include "tests/bridge_process.hpp"
#include "tests/memory_scan.hpp"

namespace tainik::pagetest {
namespace {

using testkit::descendantsNamed;
using testkit::kSecretMask;
using testkit::masked;
using testkit::MemoryScan;

// Neither goes through WebDriver, which would leave copies of its own in the app: the vault is
// made beforehand, and the page gets the master password masked and unmasks it itself.
const std::string kMaskedMaster = masked("Мастер-пароль окна 3141");
const std::string kMaskedItemPassword = masked("Пароль письма: Zq8!вьюга");

// A script expression for the masked UTF-8 `text`, unmasked in the page.
std::string unmaskedInPage(const std::string& text) {
  std::string codes;
  for (char c : text) {
    if (!codes.empty()) codes += ",";
    codes += std::to_string(static_cast<unsigned char>(c));
  }
  return "new TextDecoder().decode(new Uint8Array([" + codes + "].map(b => b ^ " +
         std::to_string(kSecretMask) + ")))";
}

class AppMemoryTest : public PageFlowsTest {
 protected:
  // A vault made beforehand by tainik-bridge, holding one login.
  void prepare(const fs::path& folder) override {
    BridgeProcess bridge({{"VAULT_SUPPORT", folder.string()},
                          {"HOME", (desktop_->dir / "home").string()},
                          {"XDG_CONFIG_HOME", (desktop_->dir / "bridge-config").string()},
                          {"XDG_DATA_HOME", (desktop_->dir / "bridge-data").string()}});
    const auto unmask = [](const std::string& text) {
      std::string plain(text);
      for (char& c : plain) c = static_cast<char>(static_cast<unsigned char>(c) ^ kSecretMask);
      return plain;
    };
    const std::string master = unmask(kMaskedMaster);
    const std::string password = unmask(kMaskedItemPassword);
    EXPECT_TRUE(
        bridge.call("vault.create", jsonObject({{"password", master.c_str()}})).contains("ok"));
    EXPECT_TRUE(
        bridge
            .call("item.save", jsonObject({{"item", jsonObject({{"t", "login"},
                                                                {"title", "Почта"},
                                                                {"user", "me"},
                                                                {"pass", password.c_str()}})}}))
            .contains("ok"));
    EXPECT_EQ(bridge.finish(), 0);
  }
};

TEST_F(AppMemoryTest, NoPasswordStaysInTheAppAfterLock) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's own heap and stacks would take the place of the ones checked here.
  GTEST_SKIP() << "not meaningful under AddressSanitizer";
#endif
  // The unlock screen, typed into and sent as a user would, but for the keys.
  ASSERT_TRUE(until("document.querySelector('.auth-card input[type=password]')"));
  ASSERT_TRUE(
      driver().execute("const field = document.querySelector('.auth-card "
                       "input[type=password]');"
                       "field.value = " +
                       unmaskedInPage(kMaskedMaster) +
                       ";"
                       "field.dispatchEvent(new Event('input', {bubbles: true}));"
                       "field.form.requestSubmit(); return true;"))
      << driver().lastError();
  ASSERT_TRUE(until("document.querySelector('.topbar .search')")) << "the vault did not open";
  // The item's password reaches the page with the state.
  ASSERT_TRUE(until("document.querySelector('.row .row-title')"));
  ASSERT_TRUE(click("//button[@aria-label='Заблокировать']")) << driver().lastError();
  ASSERT_TRUE(until("document.querySelector('.auth-card input[type=password]')"))
      << "the vault did not lock";

  const auto apps = descendantsNamed(::getpid(), "tainik");
  ASSERT_EQ(apps.size(), 1u);
  MemoryScan scan({{"master password", kMaskedMaster},
                   {"item password", kMaskedItemPassword},
                   {"the request's JSON text", masked("\"password\":\"") + kMaskedMaster}});
  try {
    EXPECT_GT(scan.scan(apps[0]), std::size_t{1} << 20) << "the scan read hardly anything";
  } catch (const std::system_error& e) {
    GTEST_SKIP() << "needs the right to read another process's memory (root or CAP_SYS_PTRACE): "
                 << e.what();
  }
  // WebKit hands the page's messages to the app, and the app's state events to the page,
  // through a script engine of its own in this process, which keeps the strings it made on the
  // way in memory it frees without a wipe (docs/security.md): those copies, a few that come and
  // go as the engine reuses its memory, lie in its anonymous mappings. None may be anywhere
  // else: the C heap, where the app's texts, the state events and the parsed requests live, the
  // stacks, or a library's data.
  for (const auto& needle : scan.needles()) {
    for (const std::string& where : needle.where) {
      EXPECT_TRUE(where.starts_with("[anonymous]")) << needle.name << " at " << where;
    }
  }
  // Nor a JSON text of the unlock request anywhere: the app reads the request value by value,
  // and the engine writes such a text only when asked to.
  for (const auto& needle : scan.needles()) {
    if (needle.name.starts_with("the request's")) {
      EXPECT_EQ(needle.copies, 0) << needle.name;
    }
  }
}

}  // namespace
}  // namespace tainik::pagetest

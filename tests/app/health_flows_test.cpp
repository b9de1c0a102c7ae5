// "Проверка паролей" and the strength hint in the real window (fixture: page_fixture.hpp).
#include "tests/app/page_fixture.hpp"

namespace tainik {
namespace {

using namespace pagetest;  // NOLINT(build/namespaces): the fixture's helpers and test values

TEST_F(PageFlowsTest, HealthCheckListsWeakAndReusedLoginsAndOpensThem) {
  ASSERT_NO_FATAL_FAILURE(createVault());
  ASSERT_NO_FATAL_FAILURE(
      addLogin("Acme Mail", "bob@acme.test", "qwerty123", "https://mail.acme.test"));
  ASSERT_NO_FATAL_FAILURE(addLogin("Forum", "carol", "qwerty123", "https://forum.test"));
  ASSERT_NO_FATAL_FAILURE(addLogin("Bank", "alice", kLoginPassword, "https://bank.test"));

  // The sidebar counts each login with a finding once: the two that share a weak password.
  ASSERT_TRUE(until("document.querySelector('.nav-health .nav-count').textContent === '2'"))
      << compact(driver()
                     .execute("return document.querySelector('.nav-health').outerHTML")
                     .value_or(nullptr));
  EXPECT_EQ(driver().execute("return document.querySelector('.nav-health')"
                             ".getAttribute('aria-label')"),
            str("Проверка паролей: слабых 2, повторяющихся 2, старых 0"));

  ASSERT_NO_FATAL_FAILURE(openSection("Проверка паролей"));
  ASSERT_TRUE(until("document.querySelectorAll('[data-section=weak] .health-row').length === 2"));
  const auto titles = [&](const std::string& section) {
    return driver()
        .execute("return [...document.querySelectorAll('[data-section=" + section +
                 "] .health-title')].map(e => e.textContent)")
        .value_or(nullptr);
  };
  EXPECT_EQ(titles("weak"), json::value(json::array{"Acme Mail", "Forum"}));
  EXPECT_EQ(titles("reused"), json::value(json::array{"Acme Mail", "Forum"}));
  EXPECT_EQ(titles("old"), json::value(json::array{}));
  EXPECT_EQ(driver().execute("return document.querySelector('.health-group-title').textContent"),
            str("Один пароль у 2 записей"));
  // No password is written into the view.
  EXPECT_EQ(driver().execute("return document.querySelector('.content').textContent"
                             ".includes('qwerty123')"),
            json::value(false));
  screenshot("health");

  // A row opens its login.
  ASSERT_TRUE(click("[data-section=reused] .health-row:nth-child(2)")) << driver().lastError();
  ASSERT_TRUE(until("document.querySelector('.detail h2').textContent === 'Forum'"));

  // A new password for it leaves one weak login and no reuse.
  ASSERT_TRUE(click(".detail-actions .btn")) << driver().lastError();
  const auto inputs = findAll(".editor .input", 4);
  ASSERT_GE(inputs.size(), 3u);
  ASSERT_TRUE(
      driver().execute("document.querySelectorAll('.editor .input')[2].value = '';"
                       "return true;"));
  ASSERT_TRUE(typeInto(inputs[2], "Quartz-Maple-91-Drift"));
  // The editor's hint comes from the same estimator: three common words and two digits are
  // "высокая" to it, where counting character classes alone would say "очень высокая".
  ASSERT_TRUE(
      until("document.querySelector('.editor .meter-label').textContent === "
            "'Надёжность: высокая'"))
      << compact(driver()
                     .execute("return document.querySelector('.editor .meter-label').textContent")
                     .value_or(nullptr));
  ASSERT_TRUE(click(".editor button[type=submit]")) << driver().lastError();
  ASSERT_TRUE(until("document.querySelector('.nav-health .nav-count').textContent === '1'"));
  ASSERT_NO_FATAL_FAILURE(openSection("Проверка паролей"));
  ASSERT_TRUE(until("document.querySelectorAll('[data-section=weak] .health-row').length === 1"));
  EXPECT_EQ(titles("weak"), json::value(json::array{"Acme Mail"}));
  EXPECT_EQ(titles("reused"), json::value(json::array{}));
}

}  // namespace
}  // namespace tainik

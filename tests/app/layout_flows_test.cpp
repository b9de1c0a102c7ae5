// Every screen at 1920 x 1200 and at 800 x 600, in both themes, in one window: nothing runs out
// of its box, the list and the detail take turns in the small window, the keyboard reaches what
// it should, and axe-core (web/node_modules, from scripts/lint_web.sh's `npm ci`) finds no WCAG
// 2.1 A/AA fault (fixture: page_fixture.hpp).
#include "tests/app/page_fixture.hpp"

namespace tainik {
namespace {

using namespace pagetest;  // NOLINT(build/namespaces): the fixture's helpers and test values

class LayoutFlowsTest : public PageFlowsTest {
 protected:
  // Room for a 1920 x 1200 page with the title and menu bars around it.
  std::string screen() override { return "2100x1400x24"; }

  void resize(int width, int height) {
    ASSERT_TRUE(driver().post("/window/rect", {{"width", width}, {"height", height}}))
        << driver().lastError();
    // The driver's size is the window's less its frame; the page gets what the bars leave.
    ASSERT_TRUE(until("Math.abs(window.innerWidth - " + std::to_string(width) + ") < 40"))
        << compact(driver().execute("return [innerWidth, innerHeight]").value_or(nullptr));
  }

  // Elements wider than the box that holds them, which a user would see cut or spilling over.
  json::value spills() {
    return driver()
        .execute(
            "const out = []; const w = innerWidth;"
            "if (document.documentElement.scrollWidth > w) out.push('page ' + "
            "document.documentElement.scrollWidth);"
            "for (const sel of ['.detail', '.editor', '.page', '.auth-card', '.health-row', "
            "'.list-pane', '.dlg']) for (const e of document.querySelectorAll(sel)) {"
            "  if (!e.offsetParent && e.tagName !== 'DIALOG') continue;"
            "  const r = e.getBoundingClientRect();"
            "  if (e.scrollWidth > e.clientWidth + 1 || r.right > w + 1) "
            "    out.push(sel + ' ' + e.scrollWidth + '>' + e.clientWidth);"
            "} return out;")
        .value_or(nullptr);
  }

  // What a screen must pass: no spill, no accessibility fault; its picture kept.
  void check(const std::string& name) {
    EXPECT_EQ(spills(), json::value(json::array{})) << name;
    EXPECT_EQ(axeFaults(), json::value(json::array{})) << name;
    ASSERT_NO_FATAL_FAILURE(screenshot(name));
  }

  std::string active() {
    const auto v = driver().execute(
        "const a = document.activeElement; return a ? a.tagName + '.' + a.className : ''");
    return v && v->is_string() ? std::string(v->as_string()) : "";
  }
};

TEST_F(LayoutFlowsTest, EveryScreenFitsAndPassesTheAccessibilityCheck) {
  ASSERT_NO_FATAL_FAILURE(resize(1920, 1200));
  ASSERT_TRUE(until("document.querySelector('.auth-card')"));
  ASSERT_NO_FATAL_FAILURE(check("first-1920"));
  ASSERT_NO_FATAL_FAILURE(createVault());
  // Right after the vault is made the keys go to what the empty list offers: the first item.
  EXPECT_TRUE(until("document.activeElement === document.querySelector('.empty button')"))
      << active();
  ASSERT_NO_FATAL_FAILURE(addLogin("Альфа альфа 0001 почта",
                                   "very.long.user.name.that.runs.on@example-mail.test",
                                   "qwerty123", "https://mail.acme.test/a/very/long/path"));
  ASSERT_NO_FATAL_FAILURE(addLogin("Forum", "carol", "qwerty123", "https://forum.test"));
  // After a save the saved item's row has the keys.
  EXPECT_TRUE(until("document.activeElement.classList.contains('vlist')")) << active();

  // A title is not cut for buttons that are not shown.
  EXPECT_EQ(driver().execute("const t = [...document.querySelectorAll('.row-title')].find("
                             "e => e.textContent.startsWith('Альфа'));"
                             "return t.scrollWidth <= t.clientWidth"),
            json::value(true));

  // A letter typed in the list starts a search with it.
  ASSERT_TRUE(typeInto(find(".vlist"), "F")) << driver().lastError();
  ASSERT_TRUE(
      until("document.activeElement.classList.contains('search') && "
            "document.querySelector('.search').value === 'F'"))
      << active();
  ASSERT_TRUE(until("document.querySelectorAll('.row').length === 1"));
  ASSERT_TRUE(
      driver().execute("const s = document.querySelector('.search'); s.value = '';"
                       "s.dispatchEvent(new Event('input')); return true;"));
  ASSERT_TRUE(until("document.querySelectorAll('.row').length === 2"));

  // The health check opens an item with the keys on its row.
  ASSERT_NO_FATAL_FAILURE(openSection("Проверка паролей"));
  ASSERT_TRUE(until("document.querySelectorAll('[data-section=weak] .health-row').length === 2"));
  ASSERT_TRUE(click("[data-section=weak] .health-row:nth-child(2)")) << driver().lastError();
  ASSERT_TRUE(until("document.querySelector('.detail h2')?.textContent === 'Forum'"));
  EXPECT_TRUE(until("document.activeElement.classList.contains('vlist')")) << active();

  // The item open at a lock is open again after the unlock.
  ASSERT_TRUE(click(".topbar button[aria-label='Заблокировать']")) << driver().lastError();
  ASSERT_NO_FATAL_FAILURE(unlock());
  EXPECT_TRUE(until("document.querySelector('.detail h2')?.textContent === 'Forum'"));
  EXPECT_TRUE(until("document.activeElement.classList.contains('vlist')")) << active();

  // Ctrl+S saves in the editor.
  ASSERT_TRUE(click(".detail-actions .btn")) << driver().lastError();
  const std::string title = find(".editor .input");
  ASSERT_TRUE(typeInto(title, " 2")) << driver().lastError();
  ASSERT_TRUE(typeInto(title, "\uE009s\uE000")) << driver().lastError();
  ASSERT_TRUE(
      until("!document.querySelector('.editor') && "
            "document.querySelector('.detail h2')?.textContent === 'Forum 2'"));

  // Enter in the backup restore dialog presses "Восстановить": with no file chosen, it says so.
  ASSERT_NO_FATAL_FAILURE(openSection("Настройки"));
  ASSERT_TRUE(click("//button[contains(., 'Восстановить из копии')]")) << driver().lastError();
  ASSERT_TRUE(typeInto(find("dialog[open] input[type=password]"), "x\uE007"))
      << driver().lastError();
  EXPECT_TRUE(
      until("document.querySelector('dialog[open] .form-error').textContent === "
            "'Выберите файл резервной копии'"));
  ASSERT_TRUE(click("//dialog//button[text()='Отмена']")) << driver().lastError();
  ASSERT_TRUE(until("!document.querySelector('dialog[open]')"));

  // A passphrase of words from the system's list, kept among the last results once copied.
  ASSERT_NO_FATAL_FAILURE(openSection("Генератор"));
  ASSERT_TRUE(click("//button[@role='tab'][text()='Фраза из слов']")) << driver().lastError();
  ASSERT_TRUE(until("/^[a-z]+(-[a-z]+){4}$/.test(document.querySelector('.gen-out').textContent)"))
      << compact(driver()
                     .execute("return document.querySelector('.gen-out').textContent")
                     .value_or(nullptr));
  ASSERT_TRUE(click(".gen-out ~ .btn-row .btn-primary")) << driver().lastError();
  ASSERT_TRUE(until("document.querySelectorAll('.recent-row').length === 1"));
  EXPECT_EQ(driver().execute("return document.querySelector('.recent-value').textContent === "
                             "document.querySelector('.gen-out').textContent"),
            json::value(true));
  ASSERT_NO_FATAL_FAILURE(check("generator-words-light-1920"));

  // The list and detail below show the first login.
  for (const std::string theme : {"light", "dark"}) {
    if (theme == "dark") {
      ASSERT_NO_FATAL_FAILURE(openSection("Настройки"));
      ASSERT_TRUE(click("//label[input[@name='theme' and @value='dark']]")) << driver().lastError();
      ASSERT_TRUE(until("document.documentElement.dataset.theme === 'dark'"));
    }
    for (const auto& [width, height] : {std::pair{1920, 1200}, std::pair{800, 600}}) {
      ASSERT_NO_FATAL_FAILURE(resize(width, height));
      const std::string tag = "-" + theme + "-" + std::to_string(width);
      ASSERT_NO_FATAL_FAILURE(openSection("Все"));
      ASSERT_TRUE(until("document.querySelectorAll('.row').length === 2"));
      ASSERT_NO_FATAL_FAILURE(check("list" + tag));
      ASSERT_TRUE(openRow("Альфа альфа 0001 почта"));
      // In the small window the detail has the pane to itself, with its way back.
      const bool small = width < 1000;
      EXPECT_EQ(driver().execute("return [!!document.querySelector('.list-pane').offsetParent,"
                                 " !!document.querySelector('.detail .back').offsetParent]"),
                json::value(json::array{!small, small}));
      ASSERT_NO_FATAL_FAILURE(check("detail" + tag));
      ASSERT_TRUE(click(".detail-actions .btn")) << driver().lastError();
      ASSERT_TRUE(until("document.querySelector('.editor')"));
      ASSERT_NO_FATAL_FAILURE(check("editor" + tag));
      ASSERT_TRUE(click("//form[contains(@class,'editor')]//button[text()='Отмена']"));
      ASSERT_TRUE(until("!document.querySelector('.editor')"));
      if (small) {
        ASSERT_TRUE(click(".detail .back")) << driver().lastError();
        ASSERT_TRUE(until("document.querySelector('.list-pane').offsetParent"));
      }
      for (const auto& [section, name] :
           {std::pair{"Генератор", "generator"}, std::pair{"Аккаунт", "account"},
            std::pair{"Настройки", "settings"}, std::pair{"Проверка паролей", "health"}}) {
        ASSERT_NO_FATAL_FAILURE(openSection(section));
        ASSERT_TRUE(until("document.querySelector('.content .page')")) << name;
        ASSERT_NO_FATAL_FAILURE(check(name + tag));
      }
      // "Справка → Клавиши" as the menu asks for it.
      ASSERT_TRUE(driver().execute("window.__menu('keys'); return true;"));
      ASSERT_TRUE(until("document.querySelector('dialog.keys-dlg[open]')"));
      ASSERT_NO_FATAL_FAILURE(check("keys" + tag));
      ASSERT_TRUE(click("dialog.keys-dlg .btn-primary")) << driver().lastError();
      ASSERT_TRUE(until("!document.querySelector('dialog.keys-dlg')"));
    }
  }
  ASSERT_TRUE(click(".topbar button[aria-label='Заблокировать']")) << driver().lastError();
  ASSERT_TRUE(until("document.querySelector('.auth-card input[autocomplete=current-password]')"));
  ASSERT_NO_FATAL_FAILURE(check("unlock-dark-800"));
}

}  // namespace
}  // namespace tainik

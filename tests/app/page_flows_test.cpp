// The everyday flows of the page in the real window (fixture: page_fixture.hpp).
#include "tests/app/page_fixture.hpp"

namespace tainik {
namespace {

using namespace pagetest;  // NOLINT(build/namespaces): the fixture's helpers and test values

TEST_F(PageFlowsTest, CreatesAVaultAddsImportsFindsAndCopiesALogin) {
  ASSERT_NO_FATAL_FAILURE(createVault());
  screenshot("empty-vault");
  ASSERT_NO_FATAL_FAILURE(
      addLogin("Acme Mail", "bob@acme.test", kLoginPassword, "https://mail.acme.test"));

  // Import pasted text: the file picker would need a native dialog.
  ASSERT_NO_FATAL_FAILURE(openSection("Настройки"));
  ASSERT_TRUE(click("//button[contains(., 'Импорт из CSV')]")) << driver().lastError();
  const std::string area = find("dialog[open] textarea");
  ASSERT_FALSE(area.empty());
  ASSERT_TRUE(clickElement(area));
  // Pasting puts the whole text in at once and tells the page with an input event.
  ASSERT_TRUE(driver().execute(
      "const t = document.querySelector('dialog[open] textarea');"
      "t.value = 'name,url,username,password\\n"
      "Bank,https://bank.test,alice,pw-bank-1\\n"
      "Forum,https://forum.test,carol,pw-forum-2\\n';"
      "t.dispatchEvent(new InputEvent('input', {bubbles: true, inputType: 'insertFromPaste'}));"
      "return true;"));
  // A file chooser dismissed with Escape sends a cancel event that bubbles: the dialog and the
  // pasted text stay.
  ASSERT_TRUE(
      driver().execute("document.querySelector('dialog[open] input[type=file]')"
                       ".dispatchEvent(new Event('cancel', {bubbles: true})); return true;"));
  EXPECT_EQ(driver().execute("const t = document.querySelector('dialog[open] textarea');"
                             "return !!t && t.value.startsWith('name,url')"),
            json::value(true));
  screenshot("import");
  ASSERT_TRUE(click("dialog[open] .btn-primary")) << driver().lastError();
  ASSERT_TRUE(until("!document.querySelector('dialog[open]')"))
      << compact(driver()
                     .execute("return document.querySelector('dialog .form-error')"
                              ".textContent")
                     .value_or(nullptr));
  ASSERT_NO_FATAL_FAILURE(openSection("Все"));
  // On a failure, what the page holds: this step has failed, rarely, on a loaded machine.
  ASSERT_TRUE(until("document.querySelectorAll('.row').length === 3"))
      << compact(rowTitles()) << " "
      << compact(driver()
                     .execute("return {feed: typeof window.__vaultFeed,"
                              " pane: (document.querySelector('.pane-title') || {}).textContent,"
                              " search: (document.querySelector('.topbar .search') || {}).value,"
                              " list: (document.querySelector('.list') || {}).clientHeight}")
                     .value_or(nullptr));
  EXPECT_EQ(rowTitles(), json::value(json::array{"Acme Mail", "Bank", "Forum"}));
  // The site with a cached icon shows it; the others keep their letter.
  EXPECT_TRUE(
      until("[...document.querySelectorAll('.row .avatar')].map(a => {"
            "  const img = a.querySelector('img');"
            "  return img ? img.src.slice(0, 22) : a.textContent; }).join() ==="
            "  'data:image/png;base64,,B,F'"))
      << compact(driver()
                     .execute("return [...document.querySelectorAll('.row .avatar')]"
                              ".map(a => a.outerHTML.slice(0, 80))")
                     .value_or(nullptr));
  screenshot("list");

  // Typing in the search box narrows the list to the one login, whichever kind was chosen last.
  ASSERT_NO_FATAL_FAILURE(openSection("Коды"));
  ASSERT_TRUE(until("document.querySelector('.pane-title').textContent === 'Коды'"));
  ASSERT_TRUE(type(".topbar .search", "acme")) << driver().lastError();
  ASSERT_TRUE(until("document.querySelectorAll('.row').length === 1")) << compact(rowTitles());
  EXPECT_EQ(rowTitles(), json::value(json::array{"Acme Mail"}));
  EXPECT_EQ(driver().execute("return document.querySelector('.pane-title').textContent"),
            str("Поиск"));

  // Open it and copy its password from the detail pane.
  ASSERT_TRUE(click(".row")) << driver().lastError();
  ASSERT_TRUE(until("document.querySelector('.detail h2').textContent === 'Acme Mail'"));
  screenshot("detail");
  ASSERT_TRUE(click(".detail button[aria-label='Скопировать: пароль']")) << driver().lastError();
  ASSERT_TRUE(until("!document.getElementById('copy-hint').hidden"));

  const auto text = clipboard();
  ASSERT_TRUE(text.has_value()) << "xclip could not read the clipboard";
  EXPECT_TRUE(*text == kLoginPassword) << "the clipboard holds something else";
  const auto targets = clipboard("TARGETS");
  ASSERT_TRUE(targets.has_value());
  EXPECT_NE(targets->find("x-kde-passwordManagerHint"), std::string::npos) << *targets;

  // A search that finds nothing says so, and the item it hides leaves the detail pane.
  ASSERT_TRUE(type(".topbar .search", "-nothing-like-it")) << driver().lastError();
  ASSERT_TRUE(until("document.querySelectorAll('.row').length === 0"));
  EXPECT_EQ(driver().execute("return document.querySelector('.empty').textContent"),
            str("Ничего не нашлось"));
  EXPECT_TRUE(until("!document.querySelector('.detail h2')"));
}

TEST_F(PageFlowsTest, AddsACodeFromALinkAndKeepsItAcrossLockAndUnlock) {
  ASSERT_NO_FATAL_FAILURE(createVault());
  ASSERT_NO_FATAL_FAILURE(openSection("Коды"));
  ASSERT_TRUE(click("//div[@class='pane-tools']/button[contains(., 'Ссылка')]"))
      << driver().lastError();
  ASSERT_TRUE(type("dialog[open] input", "otpauth://totp/Acme:bob?secret=JBSWY3DPEHPK3PXP"))
      << driver().lastError();
  ASSERT_TRUE(click("dialog[open] .btn-primary")) << driver().lastError();
  const std::string sixDigits =
      "[...document.querySelectorAll('.row .code-text')].map(e => e.textContent)"
      ".some(t => /^\\d{6}$/.test(t.replace(/\\s/g, '')))";
  ASSERT_TRUE(until("!document.querySelector('dialog[open]')"))
      << compact(driver()
                     .execute("return document.querySelector('dialog .form-error')"
                              ".textContent")
                     .value_or(nullptr));
  ASSERT_TRUE(until(sixDigits)) << compact(rowTitles());
  EXPECT_EQ(rowTitles(), json::value(json::array{"Acme"}));
  screenshot("codes");

  ASSERT_TRUE(click(".topbar button[aria-label='Заблокировать']")) << driver().lastError();
  const std::string password = find(".auth-card input[autocomplete=current-password]");
  ASSERT_FALSE(password.empty()) << "the vault did not lock";
  EXPECT_EQ(driver().execute("return document.querySelectorAll('.row').length"), json::value(0));
  screenshot("locked");

  // A wrong password is refused on the same screen.
  ASSERT_TRUE(typeInto(password, "not-the-password"));
  ASSERT_TRUE(click(".auth-card button[type=submit]"));
  ASSERT_TRUE(until("document.querySelector('.auth-card .form-error').textContent !== ''"));
  EXPECT_FALSE(driver().execute("return !!document.querySelector('.topbar')") == json::value(true));

  // Once the refusal is over, the field is emptied and the right password typed.
  ASSERT_TRUE(until("!document.querySelector('.auth-card button[type=submit]').disabled"));
  ASSERT_TRUE(driver().post("/element/" + password + "/clear", json::object{}))
      << driver().lastError();
  ASSERT_TRUE(typeInto(password, kMaster));
  ASSERT_TRUE(click(".auth-card button[type=submit]"));
  ASSERT_TRUE(until("document.querySelector('.topbar .search')")) << "the vault did not open";
  ASSERT_NO_FATAL_FAILURE(openSection("Коды"));
  ASSERT_TRUE(until(sixDigits)) << compact(rowTitles());

  // The editor takes only what a code can be computed from, and says what is wrong.
  ASSERT_TRUE(openRow("Acme"));
  ASSERT_TRUE(click("//div[@class='detail-actions']/button[contains(., 'Изменить')]"));
  const std::string digits = find("//label[text()='Цифр в коде']/following::input[1]");
  ASSERT_TRUE(driver().post("/element/" + digits + "/clear", json::object{}).has_value());
  ASSERT_TRUE(typeInto(digits, "9"));
  ASSERT_TRUE(click(".editor button[type=submit]")) << driver().lastError();
  EXPECT_TRUE(
      until("document.querySelector('.editor > .form-error')?.textContent === "
            "'Цифр в коде: от 6 до 8'"));
  ASSERT_TRUE(click("//form[contains(@class,'editor')]//button[text()='Отмена']"));
  ASSERT_TRUE(click("//dialog[@open]//button[text()='Не сохранять']"));
  // One saved elsewhere with nine digits (the store takes it) says why it has no code.
  ASSERT_TRUE(driver().execute(
      "const done = arguments[arguments.length - 1];"
      "window.webkit.messageHandlers.vault.postMessage({method: 'item.save', args: {item: "
      "{t: 'totp', title: 'Nine', secret: 'JBSWY3DPEHPK3PXP', digits: 9}}}).then(() => "
      "done(true));",
      true));
  EXPECT_TRUE(
      until("[...document.querySelectorAll('.row')].some(r => "
            "r.querySelector('.row-title').textContent === 'Nine' && "
            "r.querySelector('.code-none')?.title === "
            "'Код не вычисляется: в коде 9 цифр, а бывает от 6 до 8')"))
      << compact(rowTitles());
  ASSERT_TRUE(openRow("Nine"));
  EXPECT_EQ(driver().execute("return document.querySelector('.detail .code-none')?.textContent"),
            str("Код не вычисляется: в коде 9 цифр, а бывает от 6 до 8"));
  EXPECT_EQ(driver().execute("return document.querySelector('.detail [aria-label=\"Скопировать "
                             "код\"]')"),
            json::value(nullptr))
      << "nothing to copy";
  screenshot("code-not-computed");
}

TEST_F(PageFlowsTest, SwitchesToTheDarkThemeAndIgnoresLinksAway) {
  ASSERT_NO_FATAL_FAILURE(createVault());
  ASSERT_NO_FATAL_FAILURE(openSection("Настройки"));
  ASSERT_TRUE(until("document.querySelector('input[name=theme][value=dark]')"));
  EXPECT_EQ(driver().execute("return document.documentElement.dataset.theme"), str("light"));
  ASSERT_TRUE(click("//label[input[@name='theme' and @value='dark']]")) << driver().lastError();
  ASSERT_TRUE(until("document.documentElement.dataset.theme === 'dark'"));
  EXPECT_EQ(driver().execute("return document.querySelector('input[name=theme]:checked').value"),
            str("dark"));
  screenshot("settings-dark");
  // "Как в системе" follows the desktop (light here), not the dark chrome the page just asked for.
  ASSERT_TRUE(click("//label[input[@name='theme' and @value='system']]")) << driver().lastError();
  ASSERT_TRUE(until("document.querySelector('input[name=theme]:checked').value === 'system'"));
  EXPECT_TRUE(until("document.documentElement.dataset.theme === 'light'"));
  EXPECT_EQ(driver().execute("return window.__desktopDark"), json::value(false));
  ASSERT_TRUE(click("//label[input[@name='theme' and @value='dark']]")) << driver().lastError();
  ASSERT_TRUE(until("document.documentElement.dataset.theme === 'dark'"));

  // A link out of the page, clicked: the window keeps the page. The address is the driver's own,
  // so even a broken policy would not reach the network.
  const std::string away = "https://127.0.0.1:" + std::to_string(desktop_->port) + "/status";
  ASSERT_TRUE(driver().execute(
      "window.stillHere = true;"
      "const a = document.createElement('a');"
      "a.id = 'away'; a.href = " +
      compact(json::value(away)) +
      "; a.textContent = 'away';"
      "a.addEventListener('click', () => { window.clicks = (window.clicks || 0) + 1; });"
      "document.querySelector('.page').prepend(a); return true;"));
  // The driver may report the refused navigation as a load that timed out; what counts is where
  // the window is afterwards.
  driver().post("/element/" + find("#away") + "/click", json::object{});
  ASSERT_TRUE(until("window.clicks === 1")) << "the link was never clicked";
  EXPECT_EQ(driver().get("/url"), str(kPage));
  EXPECT_EQ(driver().execute("return window.stillHere === true && location.href"), str(kPage));
  EXPECT_EQ(driver().execute("return document.documentElement.dataset.theme"), str("dark"));
}

TEST_F(PageFlowsTest, ANoteKeepsItsLinesAndEditsAreNotLostUnasked) {
  ASSERT_NO_FATAL_FAILURE(createVault());
  ASSERT_TRUE(click(".add-wrap > button")) << driver().lastError();
  ASSERT_TRUE(click("//div[contains(@class,'menu')]/button[contains(., 'Заметка')]"))
      << driver().lastError();
  // The title, the text and the folder.
  const auto inputs = findAll(".editor .input", 3);
  ASSERT_EQ(inputs.size(), 3u);
  ASSERT_TRUE(typeInto(inputs[0], "Wi-Fi"));
  // Typed as pasted, so the line break is the text's own and not a key the driver maps.
  ASSERT_TRUE(
      driver().execute("const t = document.querySelector('.editor textarea');"
                       "t.value = 'first line\\nsecond line with a long enough text to wrap';"
                       "t.dispatchEvent(new InputEvent('input', {bubbles: true})); return true;"));
  ASSERT_TRUE(click(".editor button[type=submit]")) << driver().lastError();
  ASSERT_TRUE(until("document.querySelector('.detail h2')?.textContent === 'Wi-Fi'"));
  // The text keeps its line break and has the pane's width, not a column beside its label.
  EXPECT_EQ(driver().execute("const v = document.querySelector('.detail .vvalue');"
                             "return [v.innerText.split('\\n').length, "
                             "v.getBoundingClientRect().width > 300]"),
            json::value(json::array{2, true}))
      << compact(driver()
                     .execute("return document.querySelector('.detail .vrow').outerHTML")
                     .value_or(nullptr));

  // A changed form asks before it is left; the focus is on staying.
  ASSERT_TRUE(click("//div[@class='detail-actions']/button[contains(., 'Изменить')]"));
  ASSERT_TRUE(type(".editor input", " 5G")) << driver().lastError();
  ASSERT_NO_FATAL_FAILURE(openSection("Генератор"));
  ASSERT_TRUE(until("document.querySelector('dialog[open]')"));
  EXPECT_EQ(driver().execute("return document.activeElement.textContent"),
            str("Продолжить правку"));
  ASSERT_TRUE(click("//dialog[@open]//button[text()='Продолжить правку']"));
  ASSERT_TRUE(until("!document.querySelector('dialog[open]')"));
  EXPECT_EQ(driver().execute("return document.querySelector('.editor input').value"),
            str("Wi-Fi 5G"));
  ASSERT_TRUE(click(".editor button[type=submit]")) << driver().lastError();
  ASSERT_TRUE(until("document.querySelector('.detail h2')?.textContent === 'Wi-Fi 5G'"));

  // Ctrl+L with changes asks first; "Отмена" keeps editing, "Сохранить" saves, then locks.
  const std::string ctrlL = "\uE009l\uE000";
  ASSERT_TRUE(click("//div[@class='detail-actions']/button[contains(., 'Изменить')]"));
  ASSERT_TRUE(type(".editor input", " Pro")) << driver().lastError();
  ASSERT_TRUE(type(".editor input", ctrlL)) << driver().lastError();
  ASSERT_TRUE(until("document.querySelector('dialog[open]')"));
  EXPECT_EQ(driver().execute("return [...document.querySelectorAll('dialog[open] button')]"
                             ".map(b => b.textContent)"),
            json::value(json::array{"Отмена", "Не сохранять", "Сохранить"}));
  screenshot("lock-asks");
  ASSERT_TRUE(click("//dialog[@open]//button[text()='Отмена']"));
  ASSERT_TRUE(until("!document.querySelector('dialog[open]')"));
  EXPECT_EQ(driver().execute("return document.querySelector('.editor input').value"),
            str("Wi-Fi 5G Pro"));
  ASSERT_TRUE(type(".editor input", ctrlL)) << driver().lastError();
  ASSERT_TRUE(click("//dialog[@open]//button[text()='Сохранить']"));
  ASSERT_NO_FATAL_FAILURE(unlock());
  EXPECT_TRUE(
      until("[...document.querySelectorAll('.row .row-title')]"
            ".some(e => e.textContent === 'Wi-Fi 5G Pro')"))
      << compact(rowTitles());

  // A lock the page has no say in (the screen locker here) saves what was typed, and the page
  // says so after the unlock.
  ASSERT_TRUE(openRow("Wi-Fi 5G Pro"));
  ASSERT_TRUE(click("//div[@class='detail-actions']/button[contains(., 'Изменить')]"));
  ASSERT_TRUE(type(".editor input", " Max")) << driver().lastError();
  // The window losing the focus hands the edit over at once; a request after it is answered
  // only once the edit is with the app.
  ASSERT_TRUE(driver().execute(
      "window.dispatchEvent(new Event('blur'));"
      "const done = arguments[arguments.length - 1];"
      "window.webkit.messageHandlers.vault.postMessage({method: 'touch', args: {}})"
      ".then(() => done(true));",
      true))
      << driver().lastError();
  ASSERT_NO_FATAL_FAILURE(lockTheScreen());
  ASSERT_NO_FATAL_FAILURE(unlock());
  EXPECT_TRUE(
      until("[...document.querySelectorAll('.toast')].some(t => t.textContent === "
            "'Изменения в «Wi-Fi 5G Pro Max» сохранены перед блокировкой')"))
      << compact(driver()
                     .execute("return [...document.querySelectorAll('.toast')]"
                              ".map(t => t.textContent)")
                     .value_or(nullptr));
  EXPECT_TRUE(
      until("[...document.querySelectorAll('.row .row-title')]"
            ".some(e => e.textContent === 'Wi-Fi 5G Pro Max')"))
      << compact(rowTitles());
  screenshot("saved-before-lock");
  ASSERT_TRUE(openRow("Wi-Fi 5G Pro Max"));

  // Deleting moves the note to the trash at once, with a way back in the toast.
  ASSERT_TRUE(click("//div[@class='detail-actions']/button[contains(., 'Удалить')]"));
  ASSERT_TRUE(click("//button[@class='toast-action'][text()='Отменить']"));
  ASSERT_TRUE(
      until("document.querySelector('.nav-item[aria-label=\"Корзина: 0\"]') && "
            "document.querySelectorAll('.row').length === 1"));

  // At the narrowest window the sections' strip fits without scrolling.
  ASSERT_TRUE(driver().post("/window/rect", {{"width", 420}, {"height", 620}}))
      << driver().lastError();
  ASSERT_TRUE(until("window.innerWidth <= 420"));
  EXPECT_TRUE(until("(n => n.scrollWidth <= n.clientWidth)(document.querySelector('.nav'))"))
      << compact(driver()
                     .execute("const n = document.querySelector('.nav');"
                              "return [n.scrollWidth, n.clientWidth]")
                     .value_or(nullptr));
  screenshot("narrow");
}

// The app starts over a vault file cut short, with the backup of the write before it.
class DamagedFilePageTest : public PageFlowsTest {
 protected:
  void prepare(const fs::path& folder) override {
    vaultFile = folder / "vault.json";
    // A header that reads: any well-formed one will do, the password is never tried here.
    const std::string good =
        R"({"meta":{"v":1,"salt":"AAAAAAAAAAAAAAAAAAAAAA==","iter":100000,)"
        R"("check":"v1.AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","updated":1},)"
        R"("entries":[],"cursors":{}})";
    writeFileDurably(folder / "vault.json.bak", good);
    writeFileDurably(vaultFile, good.substr(0, good.size() - 1));
  }
  fs::path vaultFile;
};

TEST_F(PageFlowsTest, SettingsSayWhatClosingTheWindowAndSiteIconsDo) {
  ASSERT_NO_FATAL_FAILURE(createVault());
  ASSERT_NO_FATAL_FAILURE(openSection("Настройки"));
  const std::string select = "document.querySelector('select[aria-label=\"При закрытии окна\"]')";
  ASSERT_TRUE(until(select));
  // The test's desktop has no tray host: closing quits unless the user chooses otherwise.
  EXPECT_EQ(driver().execute("return " + select + ".value"), str("quit"));
  EXPECT_EQ(driver().execute("return [..." + select + ".options].map(o => o.text).join('|')"),
            str("Скрыть в трей|Заблокировать и скрыть|Завершить"));
  EXPECT_TRUE(
      until("document.body.textContent.includes("
            "'Значки загружаются с каждого сайта прямо с этого компьютера')"));
  ASSERT_TRUE(driver().execute("const s = " + select +
                               "; s.value = 'tray'; s.dispatchEvent(new Event('change'));"
                               "return true;"));
  EXPECT_TRUE(until(select + ".value === 'tray' && "
                             "document.body.textContent.includes('Значка в трее нет')"))
      << "without a tray, hiding locks, and the page says so";
}

TEST_F(DamagedFilePageTest, ShowsTheFileAndRestoresTheBackup) {
  ASSERT_TRUE(until("document.querySelector('.auth-card .rule')"));
  EXPECT_EQ(driver().execute("return document.querySelector('.auth-card .rule').textContent"),
            json::value(vaultFile.string()));
  EXPECT_EQ(driver().execute("return document.querySelector('.auth-brand .muted').textContent"),
            str("Файл хранилища повреждён"));
  // The two ways out stand apart, and the second says what it does before it is chosen.
  EXPECT_EQ(driver().execute("const b = [...document.querySelectorAll('.auth-card .btn')];"
                             "return b.length === 2 && b[1].getBoundingClientRect().top - "
                             "b[0].getBoundingClientRect().bottom >= 6"),
            json::value(true));
  EXPECT_EQ(driver().execute("return document.querySelector('.auth-card .explain').textContent"
                             ".startsWith('«Убрать файл в сторону» переименует')"),
            json::value(true));
  EXPECT_EQ(axeFaults(), json::value(json::array{}));
  screenshot("damaged");
  ASSERT_TRUE(click("//button[text()='Восстановить из резервной копии']")) << driver().lastError();
  // Restored and locked: the unlock screen asks for the master password.
  ASSERT_TRUE(until("document.querySelector('.auth-card input[autocomplete=current-password]')"));
  screenshot("restored");
  std::size_t aside = 0;
  for (const auto& entry : fs::directory_iterator(vaultFile.parent_path())) {
    if (entry.path().filename().string().starts_with("vault.json.damaged-")) ++aside;
  }
  EXPECT_EQ(aside, 1u) << "the damaged file is kept beside the vault";
}

}  // namespace
}  // namespace tainik

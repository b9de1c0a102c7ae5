// The trash, the star and a login's earlier passwords in the real window (fixture:
// page_fixture.hpp).
#include "tests/app/page_fixture.hpp"
#include "tests/app/x_input.hpp"

namespace tainik {
namespace {

using namespace pagetest;  // NOLINT(build/namespaces): the fixture's helpers and test values

// Must differ from kLoginPassword: the history check below looks for the replaced password and
// could not tell the two apart if they were equal.
constexpr const char* kNewPassword = "Qz4-cedar-Lamp-18";

// One vault carries through the whole test, so every step builds on the state the previous one
// left. The two logins go from two listed to one after the first delete, back to two by the undo,
// to none after the marked delete, and to Bank alone once it is restored and Acme Mail is purged;
// Bank is purged last. A step put in between has to leave these counts as they were.
TEST_F(PageFlowsTest, StarsKeepsEarlierPasswordsAndDeletesThroughTheTrash) {
  ASSERT_NO_FATAL_FAILURE(createVault());
  ASSERT_NO_FATAL_FAILURE(
      addLogin("Acme Mail", "bob@acme.test", kLoginPassword, "https://mail.acme.test"));
  ASSERT_NO_FATAL_FAILURE(addLogin("Bank", "alice", "pw-bank-1", "https://bank.test"));

  // A right-click on an item opens the item's own menu, and its entries act on it.
  const auto itemMenu = [&](const char* title) {
    // The event is dispatched and the menu read in one script, so the page has to build the menu
    // inside its contextmenu handler. The title goes in as a JSON string, which quotes it for
    // JavaScript. With no row of that title, find gives undefined and the script throws instead of
    // returning a list.
    return driver().execute(
        "const row = [...document.querySelectorAll('.row')].find(r => "
        "r.querySelector('.row-title').textContent === " +
        compact(json::value(title)) +
        ");"
        "const box = row.getBoundingClientRect();"
        "row.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,"
        "  clientX: box.left + 20, clientY: box.top + 10, button: 2}));"
        "return [...document.querySelectorAll('.item-menu .menu-item')].map(b => b.textContent)");
  };
  // Compares the whole array, so an entry added, renamed or moved in the menu fails here.
  EXPECT_EQ(itemMenu("Acme Mail"),
            json::value(json::array{"Копировать имя пользователя", "Копировать пароль",
                                    "Открыть сайт", "Изменить", "В корзину"}));
  screenshot("item-menu");
  ASSERT_TRUE(click("//div[contains(@class,'item-menu')]/button[text()='Копировать пароль']"));
  ASSERT_TRUE(until("!document.querySelector('.item-menu')"));
  EXPECT_EQ(clipboard(), std::optional<std::string>(kLoginPassword));
  ASSERT_TRUE(itemMenu("Bank"));
  ASSERT_TRUE(click("//div[contains(@class,'item-menu')]/button[text()='Изменить']"));
  // Until the editor is drawn, the optional chaining yields undefined, which is not 'Bank', so the
  // wait goes on. The value also shows that the menu acted on the clicked row and not on the login
  // used before it.
  ASSERT_TRUE(until("document.querySelector('.editor input')?.value === 'Bank'"));
  ASSERT_TRUE(click("//form[contains(@class,'editor')]//button[text()='Отмена']"))
      << driver().lastError();
  ASSERT_TRUE(until("!document.querySelector('.editor')"));

  // The CSV export asks for the master password first, and says what the file holds.
  ASSERT_NO_FATAL_FAILURE(openSection("Настройки"));
  ASSERT_TRUE(click("//button[contains(., 'Экспорт в CSV')]"));
  ASSERT_TRUE(type("dialog[open] input[type=password]", "not-the-password"));
  ASSERT_TRUE(click("//dialog[@open]//button[text()='Продолжить']"));
  ASSERT_TRUE(
      until("document.querySelector('dialog[open] .form-error')?.textContent === "
            "'Неверный мастер-пароль'"));
  // A script that fails counts as true here, so a driver error cannot pass for a hidden password.
  EXPECT_FALSE(driver()
                   .execute("return !!document.querySelector('dialog[open] textarea')")
                   .value_or(true)
                   .as_bool())
      << "no password shows before the right master password";
  // The dialog stays open after the wrong password with that text still in its field. It is
  // cleared first, because typing into an element adds to what it already holds.
  const std::string master = find("dialog[open] input[type=password]");
  ASSERT_TRUE(driver().post("/element/" + master + "/clear", json::object{}).has_value());
  ASSERT_TRUE(typeInto(master, kMaster));
  ASSERT_TRUE(click("//dialog[@open]//button[text()='Продолжить']"));
  ASSERT_TRUE(
      until("document.querySelector('dialog[open] textarea')?.value.includes("
            "'Acme Mail')"));
  EXPECT_TRUE(
      until("document.querySelector('dialog[open] .warn-text')?.textContent"
            ".includes('пароли открыты')"));
  screenshot("csv-export");
  // Saved through the app's own dialog, the file is the owner's alone, and the page says where
  // it went and what it holds.
  const fs::path saved = desktop_->dir.path() / "export.csv";
  ASSERT_TRUE(click("//dialog[@open]//button[contains(., 'Сохранить файл')]"));
  // The save dialog is a window of its own outside the page's document, so no page script can wait
  // for it; the windows are polled every 50 ms instead. Running out of the 20 s only ends the
  // loop, and the assertion after it decides.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!testkit::windowShown("Сохранить файл") && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(testkit::typeIntoWindow("Сохранить файл", saved.string()));
  // The page's text is compared whole, path included, so this wording has to change together with
  // the app's.
  const std::string said = "Файл сохранён: " + saved.string() +
                           ". В нём все пароли открытым текстом: храните его в надёжном месте "
                           "и удалите, когда он станет не нужен.";
  EXPECT_TRUE(until("document.querySelector('dialog[open] .ok-text')?.textContent === " +
                    compact(json::value(said))))
      << compact(driver()
                     .execute("return document.querySelector('dialog[open] .ok-text')"
                              "?.textContent")
                     .value_or(nullptr));
  ASSERT_TRUE(fs::exists(saved));
  // The mask keeps the nine read, write and execute bits for owner, group and others, and the
  // result must be exactly 0600. Any group or other bit fails the check.
  EXPECT_EQ(fs::status(saved).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // An unreadable file becomes an empty string, in which the password is not found, so that case
  // fails too.
  EXPECT_NE(readFile(saved).value_or("").find(kLoginPassword), std::string::npos);
  ASSERT_TRUE(click("//dialog[@open]//button[text()='Закрыть']"));
  ASSERT_TRUE(until("!document.querySelector('dialog[open]')"));
  ASSERT_NO_FATAL_FAILURE(openSection("Все"));
  ASSERT_TRUE(until("document.querySelector('.pane-title').textContent === 'Все'"));

  // A new password keeps the old one in the login's history, hidden until asked for.
  ASSERT_TRUE(openRow("Acme Mail"));
  ASSERT_TRUE(click("//div[@class='detail-actions']/button[contains(., 'Изменить')]"));
  const std::string pass = find(".editor input[type=password]");
  // Without the clear, the new password would be added to the end of the old one.
  ASSERT_TRUE(driver().post("/element/" + pass + "/clear", json::object{}).has_value());
  ASSERT_TRUE(typeInto(pass, kNewPassword));
  ASSERT_TRUE(click(".editor button[type=submit]")) << driver().lastError();
  ASSERT_TRUE(until("document.querySelectorAll('.detail .history .vrow').length === 1"));
  // The mask is ten dots whatever the value's length: the four-character PIN in
  // holds_flows_test.cpp shows the same ten. It therefore gives no hint of how long the password
  // is.
  EXPECT_EQ(driver().execute("return document.querySelector('.history .vvalue').textContent"),
            str("••••••••••"));
  ASSERT_TRUE(click(".history button[aria-label='Показать']"));
  EXPECT_TRUE(until("document.querySelector('.history .vvalue').textContent === " +
                    compact(json::value(kLoginPassword))))
      << "the earlier password is shown on request";
  screenshot("password-history");

  // The star puts it among the favourites.
  ASSERT_TRUE(click(".detail .detail-star"));
  ASSERT_TRUE(until("document.querySelector('.nav-item[aria-label=\"Избранное: 1\"]')"));
  ASSERT_NO_FATAL_FAILURE(openSection("Избранное"));
  ASSERT_TRUE(until("document.querySelector('.pane-title').textContent === 'Избранное'"));
  EXPECT_TRUE(until("document.querySelectorAll('.row').length === 1")) << compact(rowTitles());
  EXPECT_EQ(rowTitles(), json::value(json::array{"Acme Mail"}));

  // "Удалить" asks nothing: the login goes to the trash, and the toast can take that back.
  ASSERT_NO_FATAL_FAILURE(openSection("Все"));
  ASSERT_TRUE(until("document.querySelector('.pane-title').textContent === 'Все'"));
  ASSERT_TRUE(openRow("Acme Mail"));
  ASSERT_TRUE(click("//div[@class='detail-actions']/button[contains(., 'Удалить')]"));
  // Other toasts may be up at the same time, so any one may match. Only the start is compared,
  // since textContent also takes in the label of a button inside the toast.
  ASSERT_TRUE(
      until("[...document.querySelectorAll('.toast')].some(t => t.textContent"
            ".startsWith('Запись перемещена в корзину'))"));
  ASSERT_TRUE(until("document.querySelectorAll('.row').length === 1")) << compact(rowTitles());
  EXPECT_EQ(rowTitles(), json::value(json::array{"Bank"}));
  // Checked once the row has gone, so the delete has already happened and no question can still be
  // due. As above, a failed script counts as an open dialog.
  EXPECT_FALSE(
      driver().execute("return !!document.querySelector('dialog[open]')").value_or(true).as_bool());
  screenshot("trash-toast");
  ASSERT_TRUE(click("//button[@class='toast-action'][text()='Отменить']"));
  ASSERT_TRUE(until("document.querySelectorAll('.row').length === 2")) << compact(rowTitles());

  // Both marked with Ctrl-clicks and deleted from the bar.
  for (const char* title : {"Acme Mail", "Bank"}) {
    // The click is made in script so that it can carry ctrlKey. Each title is looked up afresh, so
    // a list redrawn after the first mark does no harm.
    ASSERT_TRUE(driver().execute(
        "const row = [...document.querySelectorAll('.row')].find(r => "
        "r.querySelector('.row-title').textContent === " +
        compact(json::value(title)) +
        ");"
        "row.dispatchEvent(new MouseEvent('click', {bubbles: true, ctrlKey: true}));"
        "return true;"));
  }
  ASSERT_TRUE(until("document.querySelector('.mark-bar')?.textContent.includes('Выбрано: 2')"));
  screenshot("marked");
  ASSERT_TRUE(click("//div[@class='mark-bar']/button[contains(., 'Удалить')]"));
  ASSERT_TRUE(until("document.querySelector('.nav-item[aria-label=\"Корзина: 2\"]')"));
  // The placeholder can be in the document yet hidden, so being present is not enough.
  ASSERT_TRUE(
      until("document.querySelector('.empty') && !document.querySelector('.empty').hidden"));
  // Acme Mail still had its star when it was deleted, so this count drops from 1 to 0 only if
  // trashed items are left out.
  EXPECT_TRUE(until("document.querySelector('.nav-item[aria-label=\"Избранное: 0\"]')"))
      << "the trash is out of every other view";

  // The trash lists them with the days left, restores one and empties after asking.
  ASSERT_NO_FATAL_FAILURE(openSection("Корзина"));
  ASSERT_TRUE(until("document.querySelectorAll('.row').length === 2")) << compact(rowTitles());
  EXPECT_EQ(driver().execute("return [...document.querySelectorAll('.row .row-sub')]"
                             ".map(e => e.textContent)"),
            json::value(json::array{"Осталось 30 дней", "Осталось 30 дней"}));
  screenshot("trash");
  ASSERT_TRUE(openRow("Bank"));
  ASSERT_TRUE(click("//div[@class='detail-actions']/button[contains(., 'Восстановить')]"));
  ASSERT_TRUE(until("document.querySelectorAll('.row').length === 1")) << compact(rowTitles());
  EXPECT_EQ(rowTitles(), json::value(json::array{"Acme Mail"}));

  ASSERT_TRUE(click("//div[@class='pane-tools']/button[contains(., 'Очистить корзину')]"));
  ASSERT_TRUE(until("document.querySelector('dialog[open]')"));
  // The focus starts on the cancelling button, so a stray Enter does not empty the trash.
  EXPECT_EQ(driver().execute("return document.activeElement.textContent"), str("Отмена"));
  ASSERT_TRUE(click("//dialog[@open]//button[text()='Очистить корзину']"));
  ASSERT_TRUE(until("document.querySelector('.empty')?.textContent === 'Корзина пуста'"));
  // The one left is Bank, restored before the trash was emptied.
  EXPECT_TRUE(until("document.querySelector('.nav-item[aria-label=\"Все: 1\"]')"));

  // Emptied while its undo toast still shows: the toast goes with the item, so no undo claims
  // to bring back what is gone for good.
  ASSERT_NO_FATAL_FAILURE(openSection("Все"));
  ASSERT_TRUE(openRow("Bank"));
  ASSERT_TRUE(click("//div[@class='detail-actions']/button[contains(., 'Удалить')]"));
  // The undo button has to be seen first, or its absence at the end would prove nothing.
  ASSERT_TRUE(until("document.querySelector('.toast-action')"));
  ASSERT_NO_FATAL_FAILURE(openSection("Корзина"));
  ASSERT_TRUE(click("//div[@class='pane-tools']/button[contains(., 'Очистить корзину')]"));
  ASSERT_TRUE(click("//dialog[@open]//button[text()='Очистить корзину']"));
  ASSERT_TRUE(until("document.querySelector('.empty')?.textContent === 'Корзина пуста'"));
  EXPECT_TRUE(until("!document.querySelector('.toast-action')"))
      << "the undo toast of an item deleted for good stays";

  // A right-click outside text fields brings up no menu (WebKit's has Reload, which would throw
  // away an unsaved edit); in one, the app's own comes up, and Escape closes it.
  const auto rightClick = [&](const std::string& selector) {
    // Aims 8 px in from the element's left edge at half its height: a box at left 100, top 40 and
    // 30 high gives (108, 55). The page's inner size goes along with the point.
    const auto at =
        driver().execute("const r = document.querySelector(" + compact(json::value(selector)) +
                         ").getBoundingClientRect();"
                         "return [Math.round(r.left + 8), Math.round(r.top + r.height / 2),"
                         " window.innerWidth, window.innerHeight]");
    // A failed script or a reply of another shape returns false, which stops the test at the
    // caller's assertion.
    if (!at || !at->is_array() || at->as_array().size() != 4) return false;
    const auto n = [&](std::size_t i) {
      return static_cast<int>(at->as_array()[i].to_number<double>());
    };
    // This has to be real input, unlike itemMenu's scripted event: an event dispatched by a script
    // does not bring up the web view's own menu.
    return testkit::rightClickPage(n(0), n(1), n(2), n(3));
  };
  // Returns as soon as a menu shows, otherwise after the whole limit. Expecting 0 thus costs the
  // full wait, while expecting 1 treats the limit as an upper bound. With a limit of 0 the loop
  // body does not run and the count is taken once.
  const auto menusWithin = [](std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (testkit::popupMenusShown() == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return testkit::popupMenusShown();
  };
  // Starts from zero, so that a menu counted later comes from the clicks below.
  ASSERT_EQ(testkit::popupMenusShown(), 0);
  ASSERT_TRUE(
      driver().execute("window.__contextMenus = 0; document.addEventListener("
                       "'contextmenu', () => { window.__contextMenus += 1; }); return 1"));
  ASSERT_TRUE(rightClick(".pane-title"));
  // The click has reached the page, so the web view has decided about its menu.
  ASSERT_TRUE(until("window.__contextMenus === 1"));
  EXPECT_EQ(menusWithin(std::chrono::milliseconds(500)), 0) << "a menu came up on the list";
  ASSERT_TRUE(rightClick(".topbar .search"));
  // The counter is not reset between clicks, so the second one brings it to 2.
  ASSERT_TRUE(until("window.__contextMenus === 2"));
  EXPECT_EQ(menusWithin(std::chrono::seconds(20)), 1) << "no menu in a text field";
  ASSERT_TRUE(testkit::pressEscape());
  // Looks once without waiting, so the menu has to be gone by the time pressEscape returns.
  EXPECT_EQ(menusWithin(std::chrono::milliseconds(0)), 0);
}

}  // namespace
}  // namespace tainik

// Bringing a vault over from another manager in the real window (fixture: page_fixture.hpp).
#include "tests/app/page_fixture.hpp"

namespace tainik {
namespace {

using namespace pagetest;  // NOLINT(build/namespaces): the fixture's helpers and test values

// Runs one import from the paste to the report, the list and the folder, then checks that the
// backup dialog refuses a short password. The helpers use ASSERT, which only leaves the helper
// itself, so each call is wrapped to stop the test as well.
TEST_F(PageFlowsTest, ImportsABitwardenExportAndSaysWhatItLeftOut) {
  ASSERT_NO_FATAL_FAILURE(createVault());
  // Has the title, address and user name of the first pasted row but another password; that row
  // must still count as already there.
  ASSERT_NO_FATAL_FAILURE(
      addLogin("Acme Mail", "bob@acme.test", kLoginPassword, "https://mail.acme.test"));

  ASSERT_NO_FATAL_FAILURE(openSection("Настройки"));
  ASSERT_TRUE(click("//button[contains(., 'Импорт из CSV')]")) << driver().lastError();
  // Waits for the dialog to be drawn: the script below runs at once and would throw on a missing
  // textarea.
  ASSERT_FALSE(find("dialog[open] textarea").empty());
  // Setting the value from a script fires no event, so the input event is sent by hand.
  ASSERT_TRUE(driver().execute(
      "const t = document.querySelector('dialog[open] textarea');"
      "t.value = 'folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,"
      "login_password,login_totp\\n"
      ",,login,Acme Mail,,,0,https://mail.acme.test,bob@acme.test,other,\\n"
      "Финансы,1,login,Bank,,,0,https://bank.test,alice,pw-bank-1,JBSWY3DPEHPK3PXP\\n"
      ",,card,Visa,,,0,,,,\\n"
      ",,note,Дом,код 1234,,0,,,,\\n';"
      "t.dispatchEvent(new InputEvent('input', {bubbles: true, inputType: 'insertFromPaste'}));"
      "return true;"));
  ASSERT_TRUE(click("dialog[open] .btn-primary")) << driver().lastError();

  // The report replaces the import dialog: what came in, what was there, which row was left out.
  ASSERT_TRUE(
      until("document.querySelector('dialog[open] .dlg-title').textContent === 'Итоги импорта'"))
      << compact(driver()
                     .execute("return document.querySelector('dialog .form-error').textContent")
                     .value_or(nullptr));
  screenshot("import-report");
  // Bank gives both the login and the code, Дом the note; Acme Mail was there, and the card is the
  // row left out.
  EXPECT_EQ(
      driver().execute("return document.querySelector('dialog[open] [role=status]').textContent"),
      str("Импортировано: 1 логин, 1 заметка, 1 одноразовый код. Уже были в хранилище: 1. "
          "Пропущено строк: 1"));
  // Rows are numbered with the header as 1, so Visa, the third data row, is 4.
  EXPECT_EQ(driver().execute("return [...document.querySelectorAll('dialog[open] li')]"
                             ".map(li => li.textContent)"),
            json::value(json::array{
                "Строка 4: тип «card» не переносится: Тайник хранит логины, заметки и коды"}));
  ASSERT_TRUE(click("//dialog[@open]//button[text()='Готово']")) << driver().lastError();
  ASSERT_TRUE(until("!document.querySelector('dialog[open]')"));

  ASSERT_NO_FATAL_FAILURE(openSection("Все"));
  // Acme Mail, Bank's login, Bank's code and the note: the code is a row of its own.
  ASSERT_TRUE(until("document.querySelectorAll('.row').length === 4")) << compact(rowTitles());
  ASSERT_NO_FATAL_FAILURE(openSection("Коды"));
  ASSERT_TRUE(until("document.querySelectorAll('.row').length === 1")) << compact(rowTitles());
  EXPECT_EQ(rowTitles(), json::value(json::array{"Bank"}));
  EXPECT_TRUE(
      until("document.querySelector('.nav-folder[data-path=\"Финансы\"]')"
            "?.getAttribute('aria-label') === 'Финансы: 2'"))
      << "the export's folder is a folder, with the login and its code";

  // The backup asks for its own password, long enough and typed twice, before anything is made.
  ASSERT_NO_FATAL_FAILURE(openSection("Настройки"));
  ASSERT_TRUE(click("//button[contains(., 'Резервная копия')]")) << driver().lastError();
  const auto fields = findAll("dialog[open] input[type=password]", 2);
  ASSERT_EQ(fields.size(), 2u);
  // Five characters, with the second field left empty: the error expected is the one about length,
  // not about the two differing.
  ASSERT_TRUE(typeInto(fields[0], "short"));
  ASSERT_TRUE(click("dialog[open] .btn-primary")) << driver().lastError();
  ASSERT_TRUE(
      until("document.querySelector('dialog[open] .form-error').textContent === "
            "'Пароль резервной копии должен быть не короче 8 символов'"));
  screenshot("backup");
}

}  // namespace
}  // namespace tainik

// What an item can hold, in the real window, with one start of it: the folder tree, custom
// fields and attached files (fixture: page_fixture.hpp).
#include "tests/app/page_fixture.hpp"

namespace tainik {
namespace {

using namespace pagetest;  // NOLINT(build/namespaces): the fixture's helpers and test values

TEST_F(PageFlowsTest, FoldersFieldsAndAttachedFiles) {
  ASSERT_NO_FATAL_FAILURE(createVault());
  ASSERT_NO_FATAL_FAILURE(addLogin("GitLab", "ivan", kLoginPassword, "https://gitlab.test"));

  // "Новая папка" in the tree makes an empty folder, which stays.
  ASSERT_TRUE(click(".nav-folders-head button[aria-label='Новая папка']")) << driver().lastError();
  ASSERT_TRUE(type("dialog[open] input", "Работа"));
  ASSERT_TRUE(click("//dialog[@open]//button[text()='Создать']"));
  ASSERT_TRUE(
      until("document.querySelector('.nav-folder[data-path=\"Работа\"]')"
            "?.getAttribute('aria-label') === 'Работа: 0'"));

  // "Переместить в…" puts the login there; the tree counts it and the folder's view lists it.
  ASSERT_TRUE(openRow("GitLab"));
  ASSERT_TRUE(click(".detail button[aria-label='Переместить в…']")) << driver().lastError();
  ASSERT_TRUE(driver().execute(
      "const s = document.querySelector('dialog[open] select'); s.value = 'Работа'; return true;"));
  ASSERT_TRUE(click("//dialog[@open]//button[text()='Переместить']"));
  ASSERT_TRUE(
      until("document.querySelector('.nav-folder[data-path=\"Работа\"]')"
            "?.getAttribute('aria-label') === 'Работа: 1'"));
  // The tree is one tab stop, moved and opened from the keyboard.
  ASSERT_TRUE(driver().execute(
      "const t = document.querySelector('.nav-folder[tabindex=\"0\"]'); t.focus();"
      "t.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));"
      "return true;"));
  ASSERT_TRUE(until("document.querySelector('.pane-title').textContent === 'Работа'"));
  EXPECT_TRUE(until("document.querySelectorAll('.row').length === 1")) << compact(rowTitles());
  // A folder inside it, from the folder's view; the arrows close, open and walk the branch.
  ASSERT_TRUE(click("//div[@class='pane-tools']/button[contains(., 'Новая папка')]"));
  ASSERT_TRUE(type("dialog[open] input", "Серверы"));
  ASSERT_TRUE(click("//dialog[@open]//button[text()='Создать']"));
  const std::string top = "document.querySelector('.nav-folder[data-path=\"Работа\"]')";
  const std::string inner = "document.querySelector('.nav-folder[data-path=\"Работа/Серверы\"]')";
  ASSERT_TRUE(until(top + "?.getAttribute('aria-expanded') === 'true' && !!" + inner));
  const auto press = [&](const char* key) {
    return driver().execute("const t = document.activeElement.closest('.nav-folder') || " + top +
                            "; t.focus();" +
                            "t.dispatchEvent(new KeyboardEvent('keydown', {key: '" + key +
                            "', bubbles: true}));" + "return true;");
  };
  ASSERT_TRUE(press("ArrowLeft"));
  EXPECT_TRUE(until(top + ".getAttribute('aria-expanded') === 'false' && !" + inner));
  ASSERT_TRUE(press("ArrowRight"));
  EXPECT_TRUE(until("!!" + inner));
  ASSERT_TRUE(press("ArrowDown"));
  EXPECT_TRUE(until("document.activeElement.dataset.path === 'Работа/Серверы'"));
  screenshot("folder-tree");

  // A custom field, hidden: masked in the detail view until asked for.
  ASSERT_TRUE(openRow("GitLab"));
  ASSERT_TRUE(click("//div[@class='detail-actions']/button[contains(., 'Изменить')]"));
  ASSERT_TRUE(click("//button[contains(., 'Добавить поле')]"));
  ASSERT_TRUE(type(".cf-row .cf-name", "PIN"));
  ASSERT_TRUE(type(".cf-row .cf-value", "4321"));
  ASSERT_TRUE(click(".cf-row .cf-hidden"));
  // An attached file, dropped onto the editor.
  ASSERT_TRUE(driver().execute(
      "const dt = new DataTransfer();"
      "dt.items.add(new File(['1111 2222 3333'], 'codes.txt', {type: 'text/plain'}));"
      "const z = document.querySelector('.drop-zone');"
      "z.dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));"
      "return true;"));
  ASSERT_TRUE(until("document.querySelector('.cf-row.is-new')?.textContent === 'codes.txt'"));
  ASSERT_TRUE(click(".editor button[type=submit]")) << driver().lastError();
  ASSERT_TRUE(
      until("document.querySelector('.detail .vrow-field .vlabel')?.textContent === 'PIN'"));
  EXPECT_EQ(driver().execute("return document.querySelector('.vrow-field .vvalue').textContent"),
            str("••••••••••"));
  ASSERT_TRUE(click(".vrow-field button[aria-label='Показать']"));
  EXPECT_TRUE(until("document.querySelector('.vrow-field .vvalue').textContent === '4321'"));
  ASSERT_TRUE(until("document.querySelector('.files .file-name')?.textContent === 'codes.txt'"))
      << "the file is listed once it is attached";
  screenshot("fields-and-files");

  // Removed after asking.
  ASSERT_TRUE(click(".files button[aria-label='Удалить файл']"));
  ASSERT_TRUE(click("//dialog[@open]//button[text()='Удалить']"));
  EXPECT_TRUE(until("!document.querySelector('.files')"));
}

}  // namespace
}  // namespace tainik

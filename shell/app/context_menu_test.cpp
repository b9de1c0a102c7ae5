/*
 * Checks `pageMenu` for all four combinations of its two flags, comparing whole lists so that
 * order and labels count as well as actions.
 */
#include "shell/app/context_menu.hpp"

#include <gtest/gtest.h>

namespace tainik {
namespace {

TEST(ContextMenu, TextFieldsGetEditingInRussianAndNothingElseGetsAMenu) {
  const std::vector<MenuEntry> editing{{MenuAction::kCut, "Вырезать"},
                                       {MenuAction::kCopy, "Копировать"},
                                       {MenuAction::kPaste, "Вставить"}};
  const MenuEntry inspect{MenuAction::kInspect, "Исследовать элемент"};
  struct Case {
    MenuTarget target;
    std::vector<MenuEntry> menu;
  };
  std::vector<MenuEntry> editingAndInspect = editing;
  editingAndInspect.push_back(inspect);
  const Case cases[] = {
      {{.editable = true, .inspect = false}, editing},
      {{.editable = false, .inspect = false}, {}},
      {{.editable = true, .inspect = true}, editingAndInspect},
      {{.editable = false, .inspect = true}, {inspect}},
  };
  for (const Case& c : cases) {
    // On a failure the two flags are printed as digits: "10" is an editable target without the
    // inspector.
    EXPECT_EQ(pageMenu(c.target), c.menu) << c.target.editable << c.target.inspect;
  }
}

}  // namespace
}  // namespace tainik

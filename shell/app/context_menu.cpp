#include "shell/app/context_menu.hpp"

namespace tainik {

std::vector<MenuEntry> pageMenu(const MenuTarget& target) {
  std::vector<MenuEntry> entries;
  if (target.editable) {
    entries = {{MenuAction::kCut, "Вырезать"},
               {MenuAction::kCopy, "Копировать"},
               {MenuAction::kPaste, "Вставить"}};
  }
  // The developer's way into the inspector stays wherever the menu comes up.
  if (target.inspect) entries.push_back({MenuAction::kInspect, "Исследовать элемент"});
  return entries;
}

}  // namespace tainik

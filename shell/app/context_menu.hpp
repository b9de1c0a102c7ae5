#pragma once

#include <string_view>
#include <vector>

namespace tainik {

// What a right-click in the page offers. WebKit's own menu is a browser's (Back, Forward, Stop,
// Reload, in the process locale's language), and a reload would throw away whatever the page
// holds unsaved. An item's menu is the page's own (it knows the items; it keeps WebKit's from
// coming up); what is left to the app is text fields, which get editing in Russian, and
// everything else, which gets no menu at all. Nothing here ever navigates.
enum class MenuAction { kCut, kCopy, kPaste, kInspect };

struct MenuEntry {
  MenuAction action;
  std::string_view label;  // a literal: NUL-terminated

  bool operator==(const MenuEntry&) const = default;
};

struct MenuTarget {
  bool editable = false;  // a text field or other editable content is under the pointer
  bool inspect = false;   // the app runs with --inspect
};

// The entries of the menu for `target`, in order; empty means no menu comes up.
std::vector<MenuEntry> pageMenu(const MenuTarget& target);

}  // namespace tainik

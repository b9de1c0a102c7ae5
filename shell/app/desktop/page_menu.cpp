/*
 * Rebuilds the web view's context menu each time one is requested: pageMenu picks the entries from
 * the hit test and the inspect flag, and each becomes a WebKit stock action under the app's own
 * label.
 */
#include "shell/app/desktop/page_menu.hpp"

#include <webkit2/webkit2.h>

#include "shell/app/context_menu.hpp"

namespace tainik {
namespace {

WebKitContextMenuAction stockAction(MenuAction action) {
  switch (action) {
    case MenuAction::kCut:
      return WEBKIT_CONTEXT_MENU_ACTION_CUT;
    case MenuAction::kCopy:
      return WEBKIT_CONTEXT_MENU_ACTION_COPY;
    case MenuAction::kPaste:
      return WEBKIT_CONTEXT_MENU_ACTION_PASTE;
    case MenuAction::kInspect:
      return WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT;
  }
  // Reached only by a value outside the cases above; with no default, compilers can warn about an
  // unmapped MenuAction.
  return WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
}

gboolean showMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                  gpointer inspect) {
  const std::vector<MenuEntry> entries =
      pageMenu({.editable = webkit_hit_test_result_context_is_editable(hit) != FALSE,
                .inspect = inspect != nullptr});
  // TRUE: handled, and no menu comes up.
  if (entries.empty()) return TRUE;
  // WebKit hands the menu over already filled, so its own items would otherwise stay above ours.
  webkit_context_menu_remove_all(menu);
  for (const MenuEntry& entry : entries) {
    // WebKit reads the label as a C string, so it must end in NUL.
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action_with_label(
                                         stockAction(entry.action), entry.label.data()));
  }
  return FALSE;
}

}  // namespace

void installPageMenu(WebKitWebView* web, bool inspect) {
  g_signal_connect(web, "context-menu", G_CALLBACK(showMenu),
                   inspect ? GINT_TO_POINTER(1) : nullptr);
}

}  // namespace tainik

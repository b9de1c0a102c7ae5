#pragma once

#include <string>

namespace tainik::testkit {

// The app's own windows (context menus, the save dialog) seen and driven through the X server
// of $DISPLAY, as a user's mouse and keyboard would: WebDriver reaches only the page, and its
// pointer never brings up the web view's menu. Each call opens the display afresh.

// How many pop-up menus (windows of the type _NET_WM_WINDOW_TYPE_POPUP_MENU) are on screen;
// -1 when the display cannot be read.
int popupMenusShown();

// Presses and releases the right button at (x, y) of the page, whose view is `width` by
// `height` at the bottom of the app's window "Тайник" (below its menu bar). False when there is
// no such window or XTEST is missing.
bool rightClickPage(int x, int y, int width, int height);

// Presses and releases Escape, which closes an open menu.
bool pressEscape();

// Whether a window titled `title` is on screen.
bool windowShown(const char* title);

// Gives the window titled `title` the keyboard, selects all in its focused field, types `text`
// (printable ASCII) and presses Enter: a file name into the save dialog, say.
bool typeIntoWindow(const char* title, const std::string& text);

}  // namespace tainik::testkit

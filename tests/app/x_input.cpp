/*
 * Finds windows on the X display and plays keyboard and mouse input into them through the XTest
 * extension. Each public function opens its own connection, does its work and closes it, so no
 * window handle outlives a call. Windows are found by walking the root window's direct children
 * and reading their properties. The input functions end with XSync, which makes the server process
 * the fake events before the connection closes; the application may still be handling them when
 * the call returns, so callers have to wait for the effect.
 */
#include "tests/app/x_input.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <functional>
#include <string>

namespace tainik::testkit {
namespace {

// The viewable top-level windows of the display, each handed to `visit` until it says stop.
void forEachShown(Display* display, const std::function<bool(Window)>& visit) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable && !visit(children[i])) {
      break;
    }
  }
  if (children) XFree(children);
}

std::string property(Display* display, Window window, const char* name, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // The length 1024 counts 32-bit units, so at most 4096 bytes are read. A missing property or one
  // of another type ends as an empty string.
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type,
                         &actual, &format, &items, &after, &data) != Success ||
      data == nullptr) {
    return "";
  }
  // Xlib hands out format 32 items as longs whatever their width: with 8-byte longs, two atoms
  // take 16 bytes, not 8.
  const std::size_t unit = format == 32 ? sizeof(long) : format / 8;
  std::string bytes(reinterpret_cast<char*>(data), items * unit);
  XFree(data);
  return bytes;
}

struct Connection {
  // A window may go between listing it and asking about it (a menu closing); Xlib's default
  // answer to that error ends the process.
  Connection() {
    // The handler is process-wide and stays set after this connection closes. With it, a request
    // on a vanished window just returns failure, and the window is passed over.
    XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  }
  Display* display = XOpenDisplay(nullptr);
  ~Connection() {
    if (display) XCloseDisplay(display);
  }
};

// The shown top-level window titled `title`, or 0.
Window shownWindow(Display* display, const char* title) {
  Window found = 0;
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  forEachShown(display, [&](Window window) {
    if (property(display, window, "_NET_WM_NAME", utf8) != title) return true;
    found = window;
    return false;
  });
  return found;
}

bool hasXTest(Display* display) {
  int event = 0, error = 0, major = 0, minor = 0;
  return display != nullptr && XTestQueryExtension(display, &event, &error, &major, &minor);
}

void tap(Display* display, KeySym symbol, bool control = false) {
  // On a US layout 'A' and 'a' share a key: level 0 gives 'a', level 1 gives 'A', so 'A' is sent
  // as Shift down, key down, key up, Shift up.
  const KeyCode key = XKeysymToKeycode(display, symbol);
  // The symbol on the key's second level needs Shift.
  const bool shift = XkbKeycodeToKeysym(display, key, 0, 0) != symbol &&
                     XkbKeycodeToKeysym(display, key, 0, 1) == symbol;
  const KeyCode shiftKey = XKeysymToKeycode(display, XK_Shift_L);
  const KeyCode controlKey = XKeysymToKeycode(display, XK_Control_L);
  if (control) XTestFakeKeyEvent(display, controlKey, True, CurrentTime);
  if (shift) XTestFakeKeyEvent(display, shiftKey, True, CurrentTime);
  XTestFakeKeyEvent(display, key, True, CurrentTime);
  XTestFakeKeyEvent(display, key, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(display, shiftKey, False, CurrentTime);
  if (control) XTestFakeKeyEvent(display, controlKey, False, CurrentTime);
}

}  // namespace

int popupMenusShown() {
  Connection x;
  // -1 keeps "no display" apart from 0, "no menu shown".
  if (!x.display) return -1;
  const Atom menu = XInternAtom(x.display, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
  int menus = 0;
  forEachShown(x.display, [&](Window window) {
    const std::string types = property(x.display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    for (std::size_t at = 0; at + sizeof(Atom) <= types.size(); at += sizeof(Atom)) {
      if (*reinterpret_cast<const Atom*>(types.data() + at) == menu) ++menus;
    }
    return true;
  });
  return menus;
}

bool windowShown(const char* title) {
  Connection c;
  return c.display != nullptr && shownWindow(c.display, title) != 0;
}

bool typeIntoWindow(const char* title, const std::string& text) {
  Connection c;
  if (!hasXTest(c.display)) return false;
  const Window window = shownWindow(c.display, title);
  if (window == 0) return false;
  // Fake keys name no target window; the server delivers them to whichever has the focus.
  XSetInputFocus(c.display, window, RevertToParent, CurrentTime);
  XSync(c.display, False);
  // Control+A selects what a text entry already holds, so the typed text replaces it.
  tap(c.display, XK_a, true);
  // Printable ASCII characters are their own Latin-1 key symbols.
  for (const char ch : text) tap(c.display, static_cast<KeySym>(static_cast<unsigned char>(ch)));
  tap(c.display, XK_Return);
  XSync(c.display, False);
  return true;
}

bool rightClickPage(int x, int y, int width, int height) {
  Connection c;
  if (!hasXTest(c.display)) return false;
  const Window app = shownWindow(c.display, "Тайник");
  if (app == 0) return false;
  XWindowAttributes attributes{};
  int left = 0, top = 0;
  Window child = 0;
  if (!XGetWindowAttributes(c.display, app, &attributes) ||
      !XTranslateCoordinates(c.display, app, DefaultRootWindow(c.display), 0, 0, &left, &top,
                             &child)) {
    return false;
  }
  // Whatever the window has beyond the page's size is taken to lie left of and above it. With left
  // 5, window width 1000, page width 980 and x 10, screenX is 5 + 20 + 10 = 35.
  const int screenX = left + (attributes.width - width) + x;
  const int screenY = top + (attributes.height - height) + y;
  // A button event carries no position, so the pointer must move first; screen -1 means the one it
  // is on.
  XTestFakeMotionEvent(c.display, -1, screenX, screenY, CurrentTime);
  XTestFakeButtonEvent(c.display, 3, True, CurrentTime);
  XTestFakeButtonEvent(c.display, 3, False, CurrentTime);
  XSync(c.display, False);
  return true;
}

bool pressEscape() {
  Connection c;
  if (!c.display) return false;
  const KeyCode escape = XKeysymToKeycode(c.display, XK_Escape);
  XTestFakeKeyEvent(c.display, escape, True, CurrentTime);
  XTestFakeKeyEvent(c.display, escape, False, CurrentTime);
  XSync(c.display, False);
  return true;
}

}  // namespace tainik::testkit

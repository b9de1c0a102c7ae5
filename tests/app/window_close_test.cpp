// Closing the real window under each choice of "При закрытии окна", with and without a tray
// host on the session bus: the window's close button is played by the WM_DELETE_WINDOW message
// a window manager would send, and the outcome read from the X server, the process table and
// the bridge.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "base/temp_dir.hpp"
#include "tests/app/desktop_harness.hpp"

// Last: Xlib's macros (None, Bool, Status...) would rewrite the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tainik {
namespace {

using testkit::descendantsNamed;
using testkit::Desktop;
using testkit::onPath;
using Clock = std::chrono::steady_clock;

constexpr const char* kPage = "vault://app/index.html";

// Polls `done` for up to 20 s: the app, WebKit and the X server are other processes. Meanwhile
// the test's own main context runs, where the fake tray host answers the app.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A panel's StatusNotifierWatcher with a host registered, as far as the app asks.
class FakeTrayHost {
 public:
  explicit FakeTrayHost(const std::string& address) {
    connection_ = testkit::connectToBus(address);
    if (!connection_) return;
    info_ = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        nullptr,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
           gpointer) -> GVariant* { return g_variant_new_boolean(TRUE); },
        nullptr,
        {}};
    registration_ =
        g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                          info_->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    owned_ = testkit::ownName(connection_, "org.kde.StatusNotifierWatcher");
  }
  FakeTrayHost(const FakeTrayHost&) = delete;
  FakeTrayHost& operator=(const FakeTrayHost&) = delete;
  ~FakeTrayHost() { leave(); }

  bool ready() const { return owned_; }

  // The panel quits.
  void leave() {
    if (!connection_) return;
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_dbus_node_info_unref(info_);
    connection_ = nullptr;
  }

 private:
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint registration_ = 0;
  bool owned_ = false;
};

// The app's main window on the test's X server, found by its process and its title.
class AppWindow {
 public:
  AppWindow() = default;
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;
  ~AppWindow() {
    if (display_) XCloseDisplay(display_);
  }

  // Finds the process's window on screen. Opens the display of $DISPLAY, which the desktop has
  // set by now.
  bool find(pid_t pid) {
    if (!display_) display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    const Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", False);
    const Atom nameAtom = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
      return false;
    }
    for (unsigned i = 0; i < count && window_ == 0; ++i) {
      const auto number = property(children[i], pidAtom, XA_CARDINAL);
      const auto title = property(children[i], nameAtom, utf8);
      XWindowAttributes attributes{};
      // GTK names every top-level window after the application, the unmapped ones it keeps for
      // itself too; the main window is the one on screen.
      if (number.size() >= sizeof(long) && *reinterpret_cast<const long*>(number.data()) == pid &&
          title == "Тайник" && XGetWindowAttributes(display_, children[i], &attributes) &&
          attributes.map_state == IsViewable) {
        window_ = children[i];
      }
    }
    if (children) XFree(children);
    return window_ != 0;
  }

  bool viewable() {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, window_, &attributes) &&
           attributes.map_state == IsViewable;
  }

  // What a window manager sends when the user clicks the close button.
  void close() {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window_, False, NoEventMask, &event);
    XFlush(display_);
  }

 private:
  std::string property(Window window, Atom name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, name, 0, 1024, False, type, &actual, &format, &items,
                           &after, &data) != Success ||
        data == nullptr) {
      return "";
    }
    const std::size_t unit = format == 32 ? sizeof(long) : format / 8;
    std::string bytes(reinterpret_cast<char*>(data), items * unit);
    XFree(data);
    return bytes;
  }

  Display* display_ = nullptr;
  Window window_ = 0;
};

bool running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

class WindowCloseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onPath("Xvfb") || !onPath("WebKitWebDriver")) {
      GTEST_SKIP() << "needs Xvfb and WebKitWebDriver (webkit2gtk-driver)";
    }
  }

  // Starts the app over a fresh vault, with a tray host on its bus or not, sets the choice
  // (nothing for the default) and unlocks the vault.
  void launch(bool trayHost, std::optional<std::string> choice) {
    desktop_ = std::make_unique<Desktop>();
    desktop_->start(TAINIK_APP, (support_ / "vault").string());
    ASSERT_EQ(desktop_->failure, "");
    ASSERT_TRUE(desktop_->waitForPage(kPage)) << desktop_->client->lastError();
    if (trayHost) {
      host_ = std::make_unique<FakeTrayHost>(desktop_->bus->address());
      ASSERT_TRUE(host_->ready());
      ASSERT_TRUE(eventually([&] { return state()["tray"] == json::value(true); }));
    }
    call("vault.create", {{"password", "correct horse battery"}});
    if (choice) call("set", {{"key", "close"}, {"value", *choice}});
    ASSERT_EQ(state().at("locked"), json::value(false));
    const auto pids = descendantsNamed(desktop_->driver->pid(), "tainik");
    ASSERT_EQ(pids.size(), 1u);
    pid_ = pids[0];
    ASSERT_TRUE(eventually([&] { return window_.find(pid_); }));
  }

  // A bridge call from inside the page; its reply value.
  json::value call(const std::string& method, const json::object& args = {}) {
    const auto value = desktop_->client->execute(
        "const done = arguments[arguments.length - 1];"
        "window.webkit.messageHandlers.vault.postMessage({method: '" +
            method + "', args: " + json::serialize(args) +
            "}).then(v => done(JSON.parse(v)), e => done({error: String(e.message)}));",
        true);
    EXPECT_TRUE(value.has_value()) << desktop_->client->lastError();
    return value.value_or(nullptr);
  }
  json::object state() {
    const json::value s = call("state");
    return s.is_object() ? s.as_object() : json::object{};
  }

  TempDir support_;
  std::unique_ptr<Desktop> desktop_;
  std::unique_ptr<FakeTrayHost> host_;
  AppWindow window_;
  pid_t pid_ = 0;
};

TEST_F(WindowCloseTest, WithoutATrayTheDefaultQuits) {
  launch(false, std::nullopt);
  EXPECT_EQ(state().at("settings").at("close"), json::value("quit"));
  window_.close();
  EXPECT_TRUE(eventually([&] { return !running(pid_); })) << "an open vault left unseen";
}

TEST_F(WindowCloseTest, WithATrayTheDefaultLocksAndHides) {
  launch(true, std::nullopt);
  window_.close();
  ASSERT_TRUE(eventually([&] { return !window_.viewable(); }));
  EXPECT_EQ(state().at("locked"), json::value(true));
  EXPECT_TRUE(running(pid_));
}

TEST_F(WindowCloseTest, HiddenToTheTrayStaysOpenUntilTheTrayGoes) {
  launch(true, "tray");
  window_.close();
  ASSERT_TRUE(eventually([&] { return !window_.viewable(); }));
  EXPECT_EQ(state().at("locked"), json::value(false));
  host_->leave();
  EXPECT_TRUE(eventually([&] { return state()["locked"] == json::value(true); }));
}

TEST_F(WindowCloseTest, QuitQuitsEvenWithATray) {
  launch(true, "quit");
  window_.close();
  EXPECT_TRUE(eventually([&] { return !running(pid_); }));
}

}  // namespace
}  // namespace tainik

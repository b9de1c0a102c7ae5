#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/linux/dbus_session_signals.hpp"
#include "platform/linux/folder_lock.hpp"
#include "platform/linux/glib_loop.hpp"
#include "platform/linux/unix_socket_server.hpp"
#include "platform/linux/zxing_qr_reader.hpp"
#include "shell/app/desktop/file_opener.hpp"
#include "shell/app/launch_options.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace tainik {

class Bridge;
class DesktopTheme;
class Engine;
class GtkClipboard;
class IndicatorTray;
class SecretServiceStore;
class WindowKeeper;

// The desktop program: a GtkApplication with one window that shows the page, wired through the
// bridge to the one engine. Owns the engine, its services, the window and the web view for the
// whole run. Everything happens on the GTK main thread.
//
// Launching it again while it runs (same user, same bus) only brings the running window back.
// Closing the window hides it, locks the vault or quits, as the setting "При закрытии окна" and
// the presence of a tray host decide (WindowKeeper); the tray icon's menu shows it again.
// With --automation each launch is an instance of its own, for a WebDriver session.
class DesktopApp {
 public:
  explicit DesktopApp(LaunchOptions options);
  DesktopApp(const DesktopApp&) = delete;
  DesktopApp& operator=(const DesktopApp&) = delete;
  ~DesktopApp();

  // Runs until the user quits; the process's exit status.
  int run();

 private:
  void startup();
  void activate();
  void shutdown();
  void buildWindow(const std::string& title);
  void chooseImage(std::function<void(std::optional<std::filesystem::path>)> chosen);
  void setDark(bool dark);

  LaunchOptions options_;
  GtkApplication* app_;
  bool failed_ = false;

  std::optional<FolderLock> lock_;
  // Declared before the loop, so it outlives it: the loop's end waits for its workers, and a QR
  // decoding still running then reads through this reader.
  ZxingQrReader qr_;
  GlibLoop loop_;
  std::unique_ptr<GtkClipboard> clipboard_;
  std::unique_ptr<SecretServiceStore> secrets_;
  DbusSessionSignals signals_;
  // Before the engine, which serves the browsers through it.
  UnixSocketServer browsers_;
  std::unique_ptr<Engine> engine_;
  FileOpener opener_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<DesktopTheme> theme_;
  std::unique_ptr<IndicatorTray> tray_;
  std::unique_ptr<WindowKeeper> keeper_;

  GtkWindow* window_ = nullptr;
  WebKitWebView* web_ = nullptr;
};

}  // namespace tainik

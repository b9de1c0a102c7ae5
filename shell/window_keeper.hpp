#pragma once

#include <functional>

#include "engine/window_close.hpp"
#include "platform/tray.hpp"

namespace tainik {

class Engine;

// What the keeper may do to the one window; set by the desktop app.
struct WindowControl {
  std::function<void()> show;  // map it and bring it to the front
  std::function<void()> hide;
  std::function<void()> quit;  // end the program
};

// Decides what becomes of the window and the vault when the window is closed or hidden, and
// answers the tray icon's menu. Its one promise: a window that is out of sight with no tray icon
// to bring it back never leaves the vault open. Loop (GTK main) thread only; the engine, the
// tray and the window outlive it.
class WindowKeeper {
 public:
  WindowKeeper(Engine& engine, Tray& tray, WindowControl window);
  WindowKeeper(const WindowKeeper&) = delete;
  WindowKeeper& operator=(const WindowKeeper&) = delete;

  // Puts up the tray icon and starts following the tray host. Once.
  void start();

  // The close button, "Закрыть" and Ctrl+W: as the setting "При закрытии окна" says.
  void close();
  // "Скрыть": out of sight, locked first unless the tray icon can bring the window back.
  void hide();
  // Launching the program again, or "Показать": the window as it was (locked if it was).
  void show();

  bool hidden() const { return hidden_; }

 private:
  void apply(CloseAction action);
  void command(TrayCommand command);
  void hostChanged(bool present);

  Engine& engine_;
  Tray& tray_;
  WindowControl window_;
  bool hidden_ = false;
};

}  // namespace tainik

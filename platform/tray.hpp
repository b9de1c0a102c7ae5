#pragma once

#include <functional>

namespace tainik {

// The choices of the tray icon's menu: "Показать", "Заблокировать", "Завершить".
enum class TrayCommand { kShow, kLock, kQuit };

// The app's icon in the desktop's tray (a StatusNotifierItem on Linux) and the news whether
// any tray host is there to show it. Loop thread only; reports arrive on the loop.
class Tray {
 public:
  virtual ~Tray() = default;

  // Puts the icon up. `onCommand` gets every menu choice. `onHost` gets whether a tray host is
  // present: once when first known, then at every change. A desktop without a session bus
  // reports false.
  virtual void start(std::function<void(TrayCommand)> onCommand,
                     std::function<void(bool present)> onHost) = 0;
};

}  // namespace tainik

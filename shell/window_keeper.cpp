#include "shell/window_keeper.hpp"

#include <utility>

#include "engine/engine.hpp"

namespace tainik {

WindowKeeper::WindowKeeper(Engine& engine, Tray& tray, WindowControl window)
    : engine_(engine), tray_(tray), window_(std::move(window)) {}

void WindowKeeper::start() {
  tray_.start([this](TrayCommand c) { command(c); },
              [this](bool present) { hostChanged(present); });
}

void WindowKeeper::close() { apply(closeAction(engine_.closeSetting(), engine_.trayHost())); }

void WindowKeeper::hide() { apply(closeAction(kCloseToTray, engine_.trayHost())); }

void WindowKeeper::show() {
  hidden_ = false;
  window_.show();
}

void WindowKeeper::apply(CloseAction action) {
  switch (action) {
    case CloseAction::kQuit:
      window_.quit();
      return;
    case CloseAction::kLockAndHide:
      // Locked before it goes out of sight, so no moment passes with an open vault unseen.
      if (!engine_.vault.locked()) engine_.lock();
      [[fallthrough]];
    case CloseAction::kHide:
      hidden_ = true;
      window_.hide();
      return;
  }
}

void WindowKeeper::command(TrayCommand command) {
  switch (command) {
    case TrayCommand::kShow:
      show();
      return;
    case TrayCommand::kLock:
      engine_.lock();
      return;
    case TrayCommand::kQuit:
      window_.quit();
      return;
  }
}

void WindowKeeper::hostChanged(bool present) {
  engine_.setTrayHost(present);
  // The panel went away (or crashed) with the window hidden behind its icon: nothing would show
  // the open vault again but a new launch, so it is locked now.
  if (!present && hidden_ && !engine_.vault.locked()) engine_.lock();
}

}  // namespace tainik

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace tainik {

// The setting "При закрытии окна" (key `close`): what the window's close button, "Закрыть" and
// Ctrl+W do. Its values are these three words; nothing stored means the default, which depends
// on whether a tray host (a panel that shows StatusNotifierItem icons) is present.
inline constexpr std::string_view kCloseToTray = "tray";  // "Скрыть в трей"
inline constexpr std::string_view kCloseLock = "lock";  // "Заблокировать и скрыть"
inline constexpr std::string_view kCloseQuit = "quit";  // "завершить"

enum class CloseAction {
  kHide,         // hide the window, the vault stays as it is
  kLockAndHide,  // lock the vault, then hide the window
  kQuit,         // end the program
};

// Whether `value` is one of the three words above.
bool isCloseChoice(const json::value& value);

// The setting in effect: the stored word when it is one of the three, else "lock" with a tray
// host and "quit" without one.
std::string closeSetting(const std::optional<json::value>& stored, bool trayHost);

// What closing the window does for the setting in effect. Without a tray host there is no way
// back to a hidden window but launching the program again, so a hidden window never keeps the
// vault open then: "tray" locks too.
CloseAction closeAction(std::string_view setting, bool trayHost);

}  // namespace tainik

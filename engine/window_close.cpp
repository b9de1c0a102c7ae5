/*
 * Turns a stored JSON value into one of three words, and a word plus the presence of a tray host
 * into an action, with unknown input falling back to the default.
 */
#include "engine/window_close.hpp"

namespace tainik {

bool isCloseChoice(const json::value& value) {
  if (!value.is_string()) return false;
  const std::string_view word = value.get_string();
  return word == kCloseToTray || word == kCloseLock || word == kCloseQuit;
}

std::string closeSetting(const std::optional<json::value>& stored, bool trayHost) {
  if (stored && isCloseChoice(*stored)) return std::string(stored->get_string());
  return std::string(trayHost ? kCloseLock : kCloseQuit);
}

// The fallback recurses once at most, as closeSetting returns a known word: "" without a host
// becomes "quit", then kQuit.
CloseAction closeAction(std::string_view setting, bool trayHost) {
  if (setting == kCloseQuit) return CloseAction::kQuit;
  if (setting == kCloseToTray && trayHost) return CloseAction::kHide;
  if (setting == kCloseToTray || setting == kCloseLock) return CloseAction::kLockAndHide;
  // Not a setting's word: the default for this desktop.
  return closeAction(closeSetting(std::nullopt, trayHost), trayHost);
}

}  // namespace tainik

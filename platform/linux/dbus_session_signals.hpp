#pragma once

#include <functional>
#include <memory>

#include "platform/session_signals.hpp"

namespace tainik {

// The signals that mean the user has left, from the D-Bus services of a Linux desktop:
// - kSleep: logind's PrepareForSleep(true) on the system bus;
// - kSessionInactive: our logind session's Active property turning false (a switch to another
//   user or VT);
// - kScreenLocked: our logind session's Lock signal or LockedHint turning true, and
//   ActiveChanged(true) of the screen saver on the session bus (org.freedesktop.ScreenSaver,
//   org.gnome.ScreenSaver, org.xfce.ScreenSaver);
// - kScreensSleep: GNOME's display power saving (Mutter's PowerSaveMode leaving "on"). Other
//   desktops publish no common signal for it; there a blanked screen is seen only as the screen
//   saver turning on, which arrives as kScreenLocked.
//
// Our session is the one logind calls "auto" (ours, else the user's graphical one), else the
// one our process belongs to. Each bus ($DBUS_SYSTEM_BUS_ADDRESS and $DBUS_SESSION_BUS_ADDRESS
// when set) gets a connection of our own, made in the background on the first watch(); a bus or
// service that is missing just never reports.
//
// Loop thread only: events arrive on GLib's default main context, which must be the loop's.
// Dropping the object stops all reports.
class DbusSessionSignals final : public SessionSignals {
 public:
  DbusSessionSignals();
  DbusSessionSignals(const DbusSessionSignals&) = delete;
  DbusSessionSignals& operator=(const DbusSessionSignals&) = delete;
  ~DbusSessionSignals() override;

  void watch(std::function<void(SessionEvent)> onEvent) override;

  // Runs `ready` once both buses are either subscribed to (the bus daemons have our match rules,
  // so a signal sent from now on reaches us) or known to be unreachable; at once if that is
  // already so. For tests and diagnostics.
  void whenReady(std::function<void()> ready);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tainik

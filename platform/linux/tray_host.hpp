#pragma once

#include <functional>
#include <memory>
#include <optional>

namespace tainik {

// Whether a tray host is there to show StatusNotifierItem icons: the watcher
// (org.kde.StatusNotifierWatcher) has an owner on the session bus and its property
// IsStatusNotifierHostRegistered is true. A watcher that cannot say (`hostRegistered` empty)
// counts as no host: the app then errs on the side of never hiding an open vault.
bool trayHostPresent(bool watcherOwned, std::optional<bool> hostRegistered);

// Follows the tray host on the session bus ($DBUS_SESSION_BUS_ADDRESS when set) over a
// connection of its own, made on the first watch(): the watcher's arrival and departure, and
// its StatusNotifierHostRegistered/Unregistered signals and property changes, each followed by a
// fresh read of the property. Reports on GLib's default main context, which must be the loop's:
// once when first known, then at every change. No session bus means no host. Dropping the object
// stops all reports. Loop thread only.
class TrayHostWatch {
 public:
  TrayHostWatch();
  TrayHostWatch(const TrayHostWatch&) = delete;
  TrayHostWatch& operator=(const TrayHostWatch&) = delete;
  ~TrayHostWatch();

  void watch(std::function<void(bool present)> onChange);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tainik

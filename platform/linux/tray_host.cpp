/*
 * Turns bus traffic about the tray watcher into one yes or no, passed on when it changes. watch()
 * stores the callback and start() opens a private connection; follow() then subscribes to the
 * watcher's signals and watches its name. Each sign of life leads to query(), whose answer goes
 * through trayHostPresent() to report(). The callbacks hold only weak pointers to the Impl, so one
 * that runs after the object is gone reports nothing.
 */
#include "platform/linux/tray_host.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/linux/gio_async.hpp"

namespace tainik {
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kProperty = "IsStatusNotifierHostRegistered";

}  // namespace

bool trayHostPresent(bool watcherOwned, std::optional<bool> hostRegistered) {
  return watcherOwned && hostRegistered.value_or(false);
}

// Must be owned by a shared_ptr before start() runs: weak_from_this() is still empty inside the
// constructor, and callbacks made from it there would never find the object.
struct TrayHostWatch::Impl : std::enable_shared_from_this<Impl> {
  Impl() : cancellable(g_cancellable_new()) {}
  ~Impl() {
    // Cancelling makes a connect or a Get still under way finish with an error, and its lambda
    // then finds the weak pointer expired. The subscription ids belong to the connection, so they
    // go before it is closed and released.
    g_cancellable_cancel(cancellable);
    if (watchId != 0) g_bus_unwatch_name(watchId);
    if (connection != nullptr) {
      for (guint id : subscriptions) g_dbus_connection_signal_unsubscribe(connection, id);
      g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_object_unref(cancellable);
  }

  void start() {
    g_autofree gchar* address =
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable, nullptr);
    if (!address) return report(false);
    // A connection of our own rather than GLib's shared one: it follows the address we were
    // given, and its loss never takes the process down with it.
    const auto flags =
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    g_dbus_connection_new_for_address(
        address, flags, nullptr, cancellable, runAsyncReady,
        asyncReady([weak = weak_from_this()](GObject*, GAsyncResult* result) {
          // Finished before the weak check, because the result hands us a reference that has to be
          // dropped even when the Impl is gone.
          GDBusConnection* made = g_dbus_connection_new_for_address_finish(result, nullptr);
          const auto self = weak.lock();
          if (!self) {
            if (made) g_object_unref(made);
            return;
          }
          if (!made) return self->report(false);
          self->connection = made;
          self->follow();
        }));
  }

  static std::shared_ptr<Impl> alive(gpointer data) {
    return static_cast<std::weak_ptr<Impl>*>(data)->lock();
  }
  // Each registration gets a heap copy of its own, which GLib passes to freeWeak when that
  // registration ends, so none depends on another's lifetime.
  gpointer weakData() { return new std::weak_ptr<Impl>(weak_from_this()); }
  static void freeWeak(gpointer data) { delete static_cast<std::weak_ptr<Impl>*>(data); }

  void follow() {
    // Hosts that come or go, and watchers that announce it only as a property change.
    const auto subscribe = [this](const char* interface, const char* member) {
      subscriptions.push_back(g_dbus_connection_signal_subscribe(
          connection, kWatcher, interface, member, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
             gpointer data) {
            if (const auto self = alive(data)) self->query();
          },
          weakData(), freeWeak));
    };
    subscribe(kWatcher, "StatusNotifierHostRegistered");
    subscribe(kWatcher, "StatusNotifierHostUnregistered");
    // Any property change counts, not just the one we read: an unrelated one costs an extra query,
    // whose equal answer report() drops.
    subscribe("org.freedesktop.DBus.Properties", "PropertiesChanged");
    // Reports at once whether the watcher is there; that is the first report when it is not.
    watchId = g_bus_watch_name_on_connection(
        connection, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
          if (const auto self = alive(data)) {
            self->owned = true;
            self->query();
          }
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
          if (const auto self = alive(data)) {
            self->owned = false;
            ++self->asked;  // answers still on their way describe a watcher that is gone
            self->report(false);
          }
        },
        weakData(), freeWeak);
  }

  void query() {
    // A signal may come before the name watch has told us of an owner. It can be ignored, since
    // the owner's appearance asks the question anyway.
    if (!owned) return;
    // Two quick signals send questions 1 and 2; when answer 1 arrives, asked is already 2, so it
    // is dropped and only answer 2 is reported.
    const std::uint64_t question = ++asked;
    g_dbus_connection_call(
        connection, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcher, kProperty), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable, runAsyncReady,
        asyncReady([weak = weak_from_this(), question](GObject* source, GAsyncResult* result) {
          g_autoptr(GVariant) reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          const auto self = weak.lock();
          // Only the latest question counts; an earlier answer may describe an older state.
          if (!self || question != self->asked) return;
          std::optional<bool> registered;
          if (reply) {
            g_autoptr(GVariant) value = nullptr;
            g_variant_get(reply, "(v)", &value);
            // A failed call or a value of another type leaves `registered` empty, which
            // trayHostPresent() counts as no host.
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
              registered = g_variant_get_boolean(value) != FALSE;
            }
          }
          self->report(trayHostPresent(self->owned, registered));
        }));
  }

  void report(bool present) {
    // `known` starts empty, so the first result is passed on even when it is false. Results false,
    // false, true give two reports.
    if (known && *known == present) return;
    known = present;
    onChange(present);
  }

  GCancellable* cancellable;
  GDBusConnection* connection = nullptr;
  std::vector<guint> subscriptions;
  guint watchId = 0;
  bool owned = false;
  std::uint64_t asked = 0;
  std::optional<bool> known;
  std::function<void(bool)> onChange = [](bool) {};
};

TrayHostWatch::TrayHostWatch() : impl_(std::make_shared<Impl>()) {}

TrayHostWatch::~TrayHostWatch() = default;

void TrayHostWatch::watch(std::function<void(bool present)> onChange) {
  // Stored first, because start() reports from inside this very call when no bus address is found.
  impl_->onChange = std::move(onChange);
  impl_->start();
}

}  // namespace tainik

/*
 * Turns desktop D-Bus signals into SessionEvents. The first watch() starts two independent chains,
 * one per bus: connect, subscribe, then settle() to learn that the daemon has the match rules.
 * Each chain ends in one busDone(), by success or failure, and the second one releases the
 * whenReady() callbacks. A signal goes through meaning() and emit() to the watchers. Pending
 * callbacks hold the Impl weakly, so the owner can be dropped at any stage.
 */
#include "platform/linux/dbus_session_signals.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <optional>
#include <utility>
#include <vector>

#include "platform/linux/gio_async.hpp"

namespace tainik {
namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kDisplayConfig = "org.gnome.Mutter.DisplayConfig";
constexpr const char* kScreenSavers[] = {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver",
                                         "org.xfce.ScreenSaver"};
// Per call, not for the whole start: on the system bus GetSession, GetSessionByPID and GetId run
// in turn, so without answers readiness can take 3 x 5000 ms after connecting.
constexpr int kCallTimeoutMs = 5000;

enum class Source { kPrepareForSleep, kSessionLock, kSessionProperties, kScreenSaver, kDisplay };

// What a signal from `source` with `parameters` means, if anything.
std::optional<SessionEvent> meaning(Source source, GVariant* parameters) {
  const auto flag = [parameters]() -> std::optional<bool> {
    // The sender picks the type of a signal's parameters, and g_variant_get() must not be used on
    // a type that doesn't match its format.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return std::nullopt;
    gboolean value = FALSE;
    g_variant_get(parameters, "(b)", &value);
    return value != FALSE;
  };
  // A PropertiesChanged signal's new value of `name`, when it carries one.
  const auto changed = [parameters](const char* name, const GVariantType* type) -> GVariant* {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return nullptr;
    g_autoptr(GVariant) values = g_variant_get_child_value(parameters, 1);
    // Returns a reference the caller owns, so it outlives `values`; a missing name or another type
    // gives null.
    return g_variant_lookup_value(values, name, type);
  };
  switch (source) {
    case Source::kPrepareForSleep:
      if (flag() == true) return SessionEvent::kSleep;  // false is the wake-up
      return std::nullopt;
    case Source::kSessionLock:
      return SessionEvent::kScreenLocked;
    case Source::kSessionProperties: {
      // Active is looked at first: a signal with Active false and LockedHint true reports
      // kSessionInactive alone. With Active true or absent, LockedHint still gets its turn.
      if (g_autoptr(GVariant) active = changed("Active", G_VARIANT_TYPE_BOOLEAN)) {
        if (!g_variant_get_boolean(active)) return SessionEvent::kSessionInactive;
      }
      if (g_autoptr(GVariant) locked = changed("LockedHint", G_VARIANT_TYPE_BOOLEAN)) {
        if (g_variant_get_boolean(locked)) return SessionEvent::kScreenLocked;
      }
      return std::nullopt;
    }
    case Source::kScreenSaver:
      if (flag() == true) return SessionEvent::kScreenLocked;
      return std::nullopt;
    case Source::kDisplay: {
      // 0 is on; 1 to 3 are standby, suspend and off; -1 is unknown.
      g_autoptr(GVariant) mode = changed("PowerSaveMode", G_VARIANT_TYPE_INT32);
      if (mode && g_variant_get_int32(mode) > 0) return SessionEvent::kScreensSleep;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

struct DbusSessionSignals::Impl : std::enable_shared_from_this<Impl> {
  struct Bus {
    GDBusConnection* connection = nullptr;
    std::vector<guint> subscriptions;
  };
  // What a subscription's C callback gets: the watcher, held weakly, and what the signal is.
  struct Subscription {
    std::weak_ptr<Impl> impl;
    Source source;
  };

  Impl() : cancellable(g_cancellable_new()) {}
  // Unsubscribing comes before the connection is let go, as the ids belong to it, and lets GLib
  // free each Subscription. Cancelled calls still deliver their callbacks later; those find the
  // weak pointer empty and leave.
  ~Impl() {
    g_cancellable_cancel(cancellable);
    for (Bus* bus : {&system, &session}) {
      if (!bus->connection) continue;
      for (guint id : bus->subscriptions) g_dbus_connection_signal_unsubscribe(bus->connection, id);
      g_dbus_connection_close(bus->connection, nullptr, nullptr, nullptr);
      g_object_unref(bus->connection);
    }
    g_object_unref(cancellable);
  }

  void start() {
    // Set to the full count first, since connect() can call busDone() before it returns. Counting
    // up bus by bus would reach 0 on a missing system bus and release the waiters before the
    // session bus was tried.
    busesPending = 2;
    connect(G_BUS_TYPE_SYSTEM, system, [](Impl& self) { self.subscribeSystem(); });
    connect(G_BUS_TYPE_SESSION, session, [](Impl& self) { self.subscribeSession(); });
  }

  void connect(GBusType type, Bus& bus, void (*then)(Impl&)) {
    g_autofree gchar* address = g_dbus_address_get_for_bus_sync(type, cancellable, nullptr);
    if (!address) return busDone();
    // A connection of our own rather than GLib's shared one: it follows the address we were
    // given, and its loss never takes the process down with it.
    const auto flags =
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    g_dbus_connection_new_for_address(
        address, flags, nullptr, cancellable, runAsyncReady,
        asyncReady([weak = weak_from_this(), &bus, then](GObject*, GAsyncResult* result) {
          // The result is taken before the owner check: a connection that arrives after the Impl
          // went has no other owner and must be released here. `bus` lies inside the Impl, so it
          // is touched only while `self` holds that.
          GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, nullptr);
          const auto self = weak.lock();
          if (!self) {
            if (connection) g_object_unref(connection);
            return;
          }
          if (!connection) return self->busDone();
          bus.connection = connection;
          then(*self);
        }));
  }

  void subscribe(Bus& bus, const char* sender, const char* interface, const char* member,
                 const char* path, const char* arg0, Source source) {
    // A null path or arg0 leaves that field unfiltered. GLib owns the Subscription and deletes it
    // through the last callback when the subscription ends.
    bus.subscriptions.push_back(g_dbus_connection_signal_subscribe(
        bus.connection, sender, interface, member, path, arg0, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer data) {
          const auto* subscription = static_cast<Subscription*>(data);
          // Holding `self` keeps the Impl alive through emit() even if a watcher drops the
          // DbusSessionSignals.
          const auto self = subscription->impl.lock();
          if (!self) return;
          if (const auto event = meaning(subscription->source, parameters)) self->emit(*event);
        },
        new Subscription{weak_from_this(), source},
        [](gpointer data) { delete static_cast<Subscription*>(data); }));
  }

  void subscribeSystem() {
    subscribe(system, kLogin, kManager, "PrepareForSleep", kLoginPath, nullptr,
              Source::kPrepareForSleep);
    // "auto" is our session, or the user's graphical one when we run outside any (as apps
    // started by a systemd user instance do); older logind versions only know sessions by PID.
    callManager("GetSession", g_variant_new("(s)", "auto"), [](Impl& self, const char* path) {
      // Each outcome must reach settle(system) once, directly or through watchSession(). Without
      // it the whenReady() callbacks would wait forever; a second one would count the session bus
      // as done too early.
      if (path) return self.watchSession(path);
      self.callManager("GetSessionByPID", g_variant_new("(u)", static_cast<guint32>(::getpid())),
                       [](Impl& self, const char* path) {
                         if (path) return self.watchSession(path);
                         self.settle(self.system);
                       });
    });
  }

  // Calls a logind manager method that answers with an object path; `then` gets the path, or
  // null on any failure.
  void callManager(const char* method, GVariant* arguments, void (*then)(Impl&, const char*)) {
    g_dbus_connection_call(
        system.connection, kLogin, kLoginPath, kManager, method, arguments, G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable, runAsyncReady,
        asyncReady([weak = weak_from_this(), then](GObject* source, GAsyncResult* result) {
          g_autoptr(GVariant) reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          const auto self = weak.lock();
          if (!self) return;
          const char* path = nullptr;
          // `path` points into `reply`, so `then` has to use or copy it before this callback ends.
          if (reply) g_variant_get(reply, "(&o)", &path);
          then(*self, path);
        }));
  }

  void watchSession(const char* path) {
    subscribe(system, kLogin, kSession, "Lock", path, nullptr, Source::kSessionLock);
    // For PropertiesChanged, arg0 names the interface whose properties changed, so changes to
    // other interfaces at this path are left out.
    subscribe(system, kLogin, kProperties, "PropertiesChanged", path, kSession,
              Source::kSessionProperties);
    settle(system);
  }

  void subscribeSession() {
    for (const char* name : kScreenSavers) {
      // The service and its interface share a name. No path is given, since savers signal from
      // several, such as /ScreenSaver and /org/freedesktop/ScreenSaver.
      subscribe(session, name, name, "ActiveChanged", nullptr, nullptr, Source::kScreenSaver);
    }
    subscribe(session, kDisplayConfig, kProperties, "PropertiesChanged",
              "/org/gnome/Mutter/DisplayConfig", kDisplayConfig, Source::kDisplay);
    settle(session);
  }

  // The bus daemon handles one connection's messages in order, so once it answered a call sent
  // after our match rules, it has them.
  void settle(Bus& bus) {
    g_dbus_connection_call(
        bus.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetId", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
        cancellable, runAsyncReady,
        asyncReady([weak = weak_from_this()](GObject* source, GAsyncResult* result) {
          g_autoptr(GVariant) reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          // An error or a timeout counts too, so a lost bus can't hold readiness back.
          if (const auto self = weak.lock()) self->busDone();
        }));
  }

  void busDone() {
    if (--busesPending > 0) return;
    auto waiting = std::move(readyWaiters);
    readyWaiters.clear();
    for (auto& ready : waiting) ready();
  }

  void emit(SessionEvent event) {
    // A copy: a watcher may add another watcher while it runs.
    const auto all = watchers;
    for (const auto& onEvent : all) onEvent(event);
  }

  GCancellable* cancellable;
  Bus system;
  Bus session;
  bool started = false;
  // Buses whose chain hasn't finished: 2 when start() begins, 0 at the end but also before the
  // start, which is why whenReady() checks `started` too.
  int busesPending = 0;
  std::vector<std::function<void(SessionEvent)>> watchers;
  std::vector<std::function<void()>> readyWaiters;
};

// weak_from_this() needs shared ownership and is still empty inside Impl's constructor, so the
// work waits for start().
DbusSessionSignals::DbusSessionSignals() : impl_(std::make_shared<Impl>()) {}

DbusSessionSignals::~DbusSessionSignals() = default;

void DbusSessionSignals::watch(std::function<void(SessionEvent)> onEvent) {
  impl_->watchers.push_back(std::move(onEvent));
  if (impl_->started) return;
  // Set before start(), which runs waiting whenReady() callbacks at once if neither bus has an
  // address; a watch() from one of those must not start again.
  impl_->started = true;
  impl_->start();
}

void DbusSessionSignals::whenReady(std::function<void()> ready) {
  if (impl_->started && impl_->busesPending == 0) return ready();
  impl_->readyWaiters.push_back(std::move(ready));
}

}  // namespace tainik

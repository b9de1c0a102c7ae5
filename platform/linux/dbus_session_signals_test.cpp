/*
 * Runs the watcher against two private bus daemons, with FakeDesktop connections owning the names
 * of the desktop services. The watcher finds the buses through the environment variables the
 * fixture sets, and both it and the fakes make progress while iterateUntil() runs. A test on these
 * buses serves logind, waits in watch() until both are subscribed, then emits signals. As silence
 * can't be waited for, the table of cases sends a mark after each signal and compares what arrived
 * up to it.
 */
#include "platform/linux/dbus_session_signals.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/temp_dir.hpp"
#include "platform/linux/testing/main_context.hpp"
#include "platform/linux/testing/private_bus.hpp"
#include "platform/linux/testing/scoped_env.hpp"

namespace tainik {
namespace {

using namespace std::chrono_literals;
using testkit::iterateUntil;
using testkit::ScopedEnv;

// Two different paths, so that a Lock signal heard or ignored tells which look-up picked the
// session.
constexpr const char* kAutoSession = "/org/freedesktop/login1/session/c1";
constexpr const char* kPidSession = "/org/freedesktop/login1/session/c2";

// GDBus checks calls against this description before they reach the handler, so the handler can
// unpack the arguments without testing their type.
constexpr const char* kManagerXml =
    "<node><interface name='org.freedesktop.login1.Manager'>"
    "  <method name='GetSession'><arg type='s' direction='in'/><arg type='o' direction='out'/>"
    "  </method>"
    "  <method name='GetSessionByPID'><arg type='u' direction='in'/>"
    "    <arg type='o' direction='out'/></method>"
    "</interface></node>";

// One connection of the test's own that owns the names of desktop services on a bus and sends
// their signals; on the system bus it also answers logind's session look-ups.
class FakeDesktop {
 public:
  // A constructor can't use gtest's fatal assertions, so failure is kept in `owned_` and read
  // through ready().
  FakeDesktop(const std::string& address, const std::vector<const char*>& names)
      : connection_(testkit::connectToBus(address)) {
    if (!connection_) return;
    owned_ = true;
    // ownName() stands left of && so that each name is asked for even after one has failed.
    for (const char* name : names) owned_ = testkit::ownName(connection_, name) && owned_;
  }
  FakeDesktop(const FakeDesktop&) = delete;
  FakeDesktop& operator=(const FakeDesktop&) = delete;
  ~FakeDesktop() {
    if (!connection_) return;
    // The registration carries `this` as its user data, so it has to end before the object does.
    if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    if (info_) g_dbus_node_info_unref(info_);
  }

  bool ready() const { return connection_ && owned_; }

  // Serves logind's manager object. Without `knowsAuto` it answers GetSession("auto") with an
  // error, as logind before version 234 did.
  void serveLogind(bool knowsAuto) {
    // To be called before the watcher starts: with no object at the logind path both look-ups
    // fail, and no session is watched.
    knowsAuto_ = knowsAuto;
    info_ = g_dbus_node_info_new_for_xml(kManagerXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
          const bool knowsAuto = static_cast<FakeDesktop*>(self)->knowsAuto_;
          if (g_str_equal(method, "GetSessionByPID")) {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kPidSession));
            return;
          }
          const gchar* id = nullptr;
          g_variant_get(parameters, "(&s)", &id);
          if (knowsAuto && g_str_equal(id, "auto")) {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kAutoSession));
            return;
          }
          // The watcher acts on whether a path came back and not on the error's name, so this
          // leads it to GetSessionByPID.
          g_dbus_method_invocation_return_dbus_error(
              invocation, "org.freedesktop.login1.NoSuchSession", "No such session");
        },
        nullptr,
        nullptr,
        {}};
    // The handler runs on the main context that is the thread's default at registration, the one
    // the tests iterate. A blocking call to this service from a test would therefore wait for
    // itself.
    registration_ =
        g_dbus_connection_register_object(connection_, "/org/freedesktop/login1",
                                          info_->interfaces[0], &vtable, this, nullptr, nullptr);
  }

  void emit(const char* path, const char* interface, const char* member, GVariant* parameters) {
    // Without a destination the signal is a broadcast, which the daemon passes on by match rule. A
    // floating `parameters` is consumed, and null stands for no arguments.
    g_dbus_connection_emit_signal(connection_, nullptr, path, interface, member, parameters,
                                  nullptr);
  }

 private:
  GDBusConnection* connection_;
  bool owned_ = false;
  bool knowsAuto_ = true;
  GDBusNodeInfo* info_ = nullptr;
  guint registration_ = 0;
};

// Signals that surely mean something, sent after a case's own signal on the same connection to
// mark that everything before it has been delivered.
void markSystem(FakeDesktop& fake) {
  fake.emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
            g_variant_new("(b)", TRUE));
}
void markSession(FakeDesktop& fake) {
  fake.emit("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged",
            g_variant_new("(b)", TRUE));
}

// A system bus with a fake logind and a session bus with fake screen savers, each a daemon of its
// own so a mix-up between the two buses shows.
class DbusSessionSignalsTest : public ::testing::Test {
 protected:
  // The members are built before this runs, and a fatal failure here keeps the test body from
  // running without its buses.
  void SetUp() override {
    ASSERT_FALSE(systemBus_.address().empty());
    ASSERT_FALSE(sessionBus_.address().empty());
    ASSERT_TRUE(logind_.ready());
    ASSERT_TRUE(desktop_.ready());
  }

  // Starts watching and waits until both buses are subscribed.
  void watch(DbusSessionSignals& signals, std::vector<SessionEvent>& events) {
    // `events` is held by reference, so it has to live as long as reports can arrive.
    signals.watch([&events](SessionEvent e) { events.push_back(e); });
    bool ready = false;
    signals.whenReady([&] { ready = true; });
    ASSERT_TRUE(iterateUntil([&] { return ready; }));
  }

  // The order matters: the addresses come from the buses and must be in the environment before a
  // first watch() reads them. Destruction goes backwards, so the fakes disconnect before the buses
  // go.
  testkit::PrivateBus systemBus_;
  testkit::PrivateBus sessionBus_;
  ScopedEnv systemAddress_{"DBUS_SYSTEM_BUS_ADDRESS", systemBus_.address()};
  ScopedEnv sessionAddress_{"DBUS_SESSION_BUS_ADDRESS", sessionBus_.address()};
  FakeDesktop logind_{systemBus_.address(), {"org.freedesktop.login1"}};
  FakeDesktop desktop_{sessionBus_.address(),
                       {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver",
                        "org.xfce.ScreenSaver", "org.gnome.Mutter.DisplayConfig"}};
};

TEST_F(DbusSessionSignalsTest, EachDesktopSignalMeansItsEvent) {
  logind_.serveLogind(true);
  DbusSessionSignals signals;
  std::vector<SessionEvent> events;
  watch(signals, events);

  // Builds the (sa{sv}as) that PropertiesChanged carries: <false> is a boxed value, and @as states
  // the type an empty list can't show. The 3 in <3> is read as an int32, the type meaning() asks
  // of PowerSaveMode.
  const auto properties = [](const char* text) { return g_variant_new_parsed(text); };
  // Each non-null `parameters` starts out floating and is consumed by its one emit(), so a row can
  // be sent once.
  const struct {
    const char* name;
    bool system;  // sent on the system bus, else on the session bus
    const char* path;
    const char* interface;
    const char* member;
    GVariant* parameters;
    std::optional<SessionEvent> event;
  } cases[] = {
      {"going to sleep", true, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
       "PrepareForSleep", g_variant_new("(b)", TRUE), SessionEvent::kSleep},
      {"waking up", true, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
       "PrepareForSleep", g_variant_new("(b)", FALSE), std::nullopt},
      {"session locked", true, kAutoSession, "org.freedesktop.login1.Session", "Lock", nullptr,
       SessionEvent::kScreenLocked},
      {"another session locked", true, kPidSession, "org.freedesktop.login1.Session", "Lock",
       nullptr, std::nullopt},
      {"switched away", true, kAutoSession, "org.freedesktop.DBus.Properties", "PropertiesChanged",
       properties("('org.freedesktop.login1.Session', {'Active': <false>}, @as [])"),
       SessionEvent::kSessionInactive},
      {"switched back", true, kAutoSession, "org.freedesktop.DBus.Properties", "PropertiesChanged",
       properties("('org.freedesktop.login1.Session', {'Active': <true>}, @as [])"), std::nullopt},
      {"locked hint", true, kAutoSession, "org.freedesktop.DBus.Properties", "PropertiesChanged",
       properties("('org.freedesktop.login1.Session', {'LockedHint': <true>, 'IdleHint': "
                  "<true>}, @as [])"),
       SessionEvent::kScreenLocked},
      {"other property", true, kAutoSession, "org.freedesktop.DBus.Properties", "PropertiesChanged",
       properties("('org.freedesktop.login1.Session', {'IdleHint': <true>}, @as [])"),
       std::nullopt},
      {"freedesktop saver on", false, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
       "ActiveChanged", g_variant_new("(b)", TRUE), SessionEvent::kScreenLocked},
      {"KDE's second saver path", false, "/ScreenSaver", "org.freedesktop.ScreenSaver",
       "ActiveChanged", g_variant_new("(b)", TRUE), SessionEvent::kScreenLocked},
      {"GNOME saver on", false, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged",
       g_variant_new("(b)", TRUE), SessionEvent::kScreenLocked},
      {"Xfce saver on", false, "/org/xfce/ScreenSaver", "org.xfce.ScreenSaver", "ActiveChanged",
       g_variant_new("(b)", TRUE), SessionEvent::kScreenLocked},
      {"saver off", false, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged",
       g_variant_new("(b)", FALSE), std::nullopt},
      {"screens off", false, "/org/gnome/Mutter/DisplayConfig", "org.freedesktop.DBus.Properties",
       "PropertiesChanged",
       properties("('org.gnome.Mutter.DisplayConfig', {'PowerSaveMode': <3>}, @as [])"),
       SessionEvent::kScreensSleep},
      {"screens on", false, "/org/gnome/Mutter/DisplayConfig", "org.freedesktop.DBus.Properties",
       "PropertiesChanged",
       properties("('org.gnome.Mutter.DisplayConfig', {'PowerSaveMode': <0>}, @as [])"),
       std::nullopt},
      {"malformed", false, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged",
       g_variant_new("(s)", "yes"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    FakeDesktop& fake = c.system ? logind_ : desktop_;
    fake.emit(c.path, c.interface, c.member, c.parameters);
    // The mark goes out on the case's own connection, as there is no order between signals on two
    // buses.
    c.system ? markSystem(fake) : markSession(fake);
    const SessionEvent mark = c.system ? SessionEvent::kSleep : SessionEvent::kScreenLocked;
    // For "another session locked" the list is just {kSleep}; had its Lock been heard, the events
    // would be {kScreenLocked, kSleep}.
    std::vector<SessionEvent> expected;
    if (c.event) expected.push_back(*c.event);
    expected.push_back(mark);
    // The size counts because a case's event can equal its mark: "going to sleep" expects {kSleep,
    // kSleep}, and the first kSleep alone must not end the wait. The result is not tested, as
    // after a timeout the comparison below fails.
    iterateUntil([&] { return events.size() >= expected.size() && events.back() == mark; });
    EXPECT_EQ(events, expected);
  }
}

TEST_F(DbusSessionSignalsTest, FindsTheSessionByProcessWhenLogindKnowsNoAuto) {
  logind_.serveLogind(false);
  DbusSessionSignals signals;
  std::vector<SessionEvent> events;
  watch(signals, events);
  // Sent from the PID path, which is heard if the failed GetSession("auto") led on to
  // GetSessionByPID.
  logind_.emit(kPidSession, "org.freedesktop.login1.Session", "Lock", nullptr);
  ASSERT_TRUE(iterateUntil([&] { return !events.empty(); }));
  EXPECT_EQ(events, std::vector<SessionEvent>{SessionEvent::kScreenLocked});
}

TEST_F(DbusSessionSignalsTest, EveryWatcherHearsAndADroppedOneNoLonger) {
  logind_.serveLogind(true);
  DbusSessionSignals kept;
  std::vector<SessionEvent> keptEvents;
  watch(kept, keptEvents);
  std::vector<SessionEvent> second;
  // The buses are already subscribed, so this watcher is just added to the list and needs no wait.
  kept.watch([&](SessionEvent e) { second.push_back(e); });
  int droppedEvents = 0;
  {
    auto dropped = std::make_unique<DbusSessionSignals>();
    std::vector<SessionEvent> ignored;
    watch(*dropped, ignored);
    dropped->watch([&](SessionEvent) { ++droppedEvents; });
  }
  markSession(desktop_);
  ASSERT_TRUE(iterateUntil([&] { return !keptEvents.empty() && !second.empty(); }));
  // Runs what is still queued, where a report to the dropped object would show up.
  testkit::iteratePending();
  // One emit() calls both watchers in turn, so neither list can be ahead of the other.
  EXPECT_EQ(second, keptEvents);
  EXPECT_EQ(droppedEvents, 0);
}

TEST(DbusSessionSignals, WithoutBusesItIsReadyAtOnceAndQuiet) {
  TempDir nowhere;
  // The addresses are well formed but no socket is there, so both connections fail and busDone()
  // takes the count from 2 to 0 with nothing subscribed.
  ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (nowhere / "system").string());
  ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (nowhere / "session").string());
  DbusSessionSignals signals;
  int events = 0;
  signals.watch([&](SessionEvent) { ++events; });
  bool ready = false;
  signals.whenReady([&] { ready = true; });
  // The limit is shorter than one 5000 ms call timeout: a failed connection has to count at once,
  // not be waited out.
  EXPECT_TRUE(iterateUntil([&] { return ready; }, 2s));
  EXPECT_EQ(events, 0);
}

}  // namespace
}  // namespace tainik

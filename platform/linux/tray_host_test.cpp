/*
 * Checks the sequence of booleans that TrayHostWatch reports while a fake watcher, played by the
 * test over a private dbus-daemon, comes, changes and goes. The fixture starts the bus, points
 * DBUS_SESSION_BUS_ADDRESS at it and collects the reports, and reported() turns the main loop
 * until enough have come. The fake and the code under test share one thread and the default main
 * context, so the fake answers property reads only while a test iterates. The last test uses an
 * address where nothing listens instead.
 */
#include "platform/linux/tray_host.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/temp_dir.hpp"
#include "platform/linux/testing/main_context.hpp"
#include "platform/linux/testing/private_bus.hpp"
#include "platform/linux/testing/scoped_env.hpp"

namespace tainik {
namespace {

using testkit::iterateUntil;
using testkit::ScopedEnv;

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// The watcher's interface as panels publish it, with or without the property (an old or odd
// watcher); only what the app reads.
constexpr const char* kWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "  <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "  <signal name='StatusNotifierHostRegistered'/>"
    "  <signal name='StatusNotifierHostUnregistered'/>"
    "</interface></node>";
// Reading the property from this one gets an error reply from GLib, which the app takes as a
// watcher that cannot say.
constexpr const char* kBareWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "  <signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

// A panel's StatusNotifierWatcher on the test's bus, over a connection of its own.
class FakeWatcher {
 public:
  FakeWatcher(const std::string& address, bool host, bool withProperty = true)
      : connection_(testkit::connectToBus(address)), host_(host) {
    if (!connection_) return;
    info_ = g_dbus_node_info_new_for_xml(withProperty ? kWatcherXml : kBareWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        nullptr,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
           gpointer self) -> GVariant* {
          // Read at the time of the call, so a query that follows setHost() sees the new value.
          return g_variant_new_boolean(static_cast<FakeWatcher*>(self)->host_);
        },
        nullptr,
        {}};
    registration_ =
        g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                          info_->interfaces[0], &vtable, this, nullptr, nullptr);
    // The object answers before the name is announced, as a real watcher's does.
    owned_ = registration_ != 0 && testkit::ownName(connection_, kWatcher);
  }
  // GLib holds `this` as the getter's user data, so the object has to stay at one address while it
  // is registered.
  FakeWatcher(const FakeWatcher&) = delete;
  FakeWatcher& operator=(const FakeWatcher&) = delete;
  ~FakeWatcher() { leave(); }

  bool ready() const { return owned_; }

  // A host registers or leaves, told by the watcher's own signal or only by a property change.
  void setHost(bool host, bool bySignal = true) {
    // Changed before the signal goes out, since the app answers a signal by reading the property
    // back.
    host_ = host;
    if (bySignal) {
      emit(kWatcher, host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered",
           nullptr);
    } else {
      // The app does not look into this body, only at the signal's arrival. The empty list needs
      // its @as, because its element type cannot be inferred.
      emit("org.freedesktop.DBus.Properties", "PropertiesChanged",
           g_variant_new_parsed("(%s, {'IsStatusNotifierHostRegistered': <%b>}, @as [])", kWatcher,
                                host));
    }
  }

  // The panel quits: its name leaves the bus.
  void leave() {
    // Runs again from the destructor after a test has called it; connection_ is null by then, so
    // the second call does nothing.
    if (!connection_) return;
    if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
    // Closing is what gives up the name: the daemon releases the names of a client that
    // disconnects.
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    connection_ = nullptr;
    if (info_) g_dbus_node_info_unref(info_);
    info_ = nullptr;
  }

 private:
  void emit(const char* interface, const char* member, GVariant* parameters) {
    g_dbus_connection_emit_signal(connection_, nullptr, "/StatusNotifierWatcher", interface, member,
                                  parameters, nullptr);
  }

  GDBusConnection* connection_;
  bool host_;
  GDBusNodeInfo* info_ = nullptr;
  guint registration_ = 0;
  bool owned_ = false;
};

TEST(TrayHostWatch, PresentOnlyWithAWatcherThatSaysAHostIsRegistered) {
  EXPECT_TRUE(trayHostPresent(true, true));
  EXPECT_FALSE(trayHostPresent(true, false));
  EXPECT_FALSE(trayHostPresent(true, std::nullopt)) << "a watcher that cannot say";
  EXPECT_FALSE(trayHostPresent(false, true)) << "an answer from a watcher that has gone";
  EXPECT_FALSE(trayHostPresent(false, std::nullopt));
}

class TrayHostWatchTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test goes on without a bus.
  void SetUp() override { ASSERT_FALSE(bus_.address().empty()); }

  // Starts watching; reports go to `reports`.
  void watch(TrayHostWatch& watch) {
    watch.watch([this](bool present) { reports.push_back(present); });
  }
  // Waits for the next report.
  bool reported(std::size_t count) {
    // Counts from the start of the test, not from this call: reported(3) returns at once when
    // three reports are already in.
    return iterateUntil([&] { return reports.size() >= count; });
  }

  // Declared before address_, which reads the bus address while it is constructed. Destruction
  // runs the other way round, so the variable is restored before the daemon stops.
  testkit::PrivateBus bus_;
  ScopedEnv address_{"DBUS_SESSION_BUS_ADDRESS", bus_.address()};
  std::vector<bool> reports;
};

TEST_F(TrayHostWatchTest, FollowsTheHostAndTheWatcher) {
  FakeWatcher panel(bus_.address(), false);
  ASSERT_TRUE(panel.ready());
  TrayHostWatch hosts;
  watch(hosts);
  // Each change waits for the report of the one before. If true and false were set back to back,
  // the app could read false both times and the list would lack an entry.
  ASSERT_TRUE(reported(1));
  panel.setHost(true);
  ASSERT_TRUE(reported(2));
  panel.setHost(false);
  ASSERT_TRUE(reported(3));
  panel.setHost(true, false);  // told by a property change only
  ASSERT_TRUE(reported(4));
  panel.leave();
  ASSERT_TRUE(reported(5));
  EXPECT_EQ(reports, (std::vector<bool>{false, true, false, true, false}));
}

TEST_F(TrayHostWatchTest, AWatcherThatComesLater) {
  TrayHostWatch hosts;
  watch(hosts);
  // Nobody owns the name yet, so this first false comes from the name watch and not from a query.
  ASSERT_TRUE(reported(1));
  FakeWatcher panel(bus_.address(), true);
  ASSERT_TRUE(panel.ready());
  ASSERT_TRUE(reported(2));
  EXPECT_EQ(reports, (std::vector<bool>{false, true}));
}

TEST_F(TrayHostWatchTest, AWatcherWithoutThePropertyIsNoHost) {
  // The host is said to be there, but with no property to ask for, that never reaches the app.
  FakeWatcher panel(bus_.address(), true, false);
  ASSERT_TRUE(panel.ready());
  TrayHostWatch hosts;
  watch(hosts);
  ASSERT_TRUE(reported(1));
  EXPECT_EQ(reports, std::vector<bool>{false});
}

TEST_F(TrayHostWatchTest, ADroppedWatchReportsNoMore) {
  FakeWatcher panel(bus_.address(), false);
  ASSERT_TRUE(panel.ready());
  std::vector<bool> kept;
  // A second watch that stays alive on the same bus. Its report of the change shows that the
  // signal went round, so silence from the dropped watch means something.
  TrayHostWatch marker;
  marker.watch([&](bool present) { kept.push_back(present); });
  {
    TrayHostWatch hosts;
    watch(hosts);
    ASSERT_TRUE(reported(1));
  }
  // The marker's first report has to be in before the change; otherwise it might read true at once
  // and never reach two reports.
  ASSERT_TRUE(iterateUntil([&] { return !kept.empty(); }));
  panel.setHost(true);
  ASSERT_TRUE(iterateUntil([&] { return kept.size() == 2; }));
  testkit::iteratePending();
  EXPECT_EQ(reports, std::vector<bool>{false});
}

TEST(TrayHostWatchWithoutBus, NoSessionBusMeansNoHost) {
  // The folder exists but the socket does not: the address is found and the connection then fails,
  // which tests the later of the two failure paths in start().
  TempDir nowhere;
  ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (nowhere / "session").string());
  TrayHostWatch hosts;
  std::vector<bool> reports;
  hosts.watch([&](bool present) { reports.push_back(present); });
  ASSERT_TRUE(iterateUntil([&] { return !reports.empty(); }));
  EXPECT_EQ(reports, std::vector<bool>{false});
}

}  // namespace
}  // namespace tainik

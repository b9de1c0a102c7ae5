#include "platform/linux/secret_service_store.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "base/temp_dir.hpp"
#include "platform/linux/glib_loop.hpp"
#include "platform/linux/testing/child_process.hpp"
#include "platform/linux/testing/main_context.hpp"
#include "platform/linux/testing/private_bus.hpp"
#include "platform/linux/testing/scoped_env.hpp"

namespace tainik {
namespace {

using namespace std::chrono_literals;
using testkit::iterateUntil;
using testkit::ScopedEnv;
using Steady = std::chrono::steady_clock;

constexpr const char* kService = "Tainik.test";

// Synchronous wrappers: each waits on the main context for the store's answer, and a store that
// never answers fails the test.
std::optional<std::string> lookup(SecretStore& store, const std::string& account) {
  std::optional<std::optional<std::string>> answer;
  store.lookup(kService, account, [&](std::optional<std::string> s) { answer = std::move(s); });
  if (!iterateUntil([&] { return answer.has_value(); }, 10s)) ADD_FAILURE() << "no answer";
  return answer.value_or(std::nullopt);
}

bool store(SecretStore& store, const std::string& account, const std::string& secret) {
  std::optional<bool> answer;
  store.store(kService, account, secret, [&](bool ok) { answer = ok; });
  if (!iterateUntil([&] { return answer.has_value(); }, 10s)) ADD_FAILURE() << "no answer";
  return answer.value_or(false);
}

bool remove(SecretStore& store, const std::string& account) {
  bool answered = false;
  store.remove(kService, account, [&] { answered = true; });
  return iterateUntil([&] { return answered; }, 10s);
}

// A home of its own, so nothing the test does touches the user's keyring or files.
class PrivateHome {
 public:
  PrivateHome()
      : home_("HOME", dir_.path().string()),
        data_("XDG_DATA_HOME", (dir_ / "data").string()),
        config_("XDG_CONFIG_HOME", (dir_ / "config").string()),
        runtime_("XDG_RUNTIME_DIR", dir_.path().string()),
        display_("DISPLAY", std::nullopt) {}

 private:
  TempDir dir_;
  ScopedEnv home_, data_, config_, runtime_, display_;
};

// Owns org.freedesktop.secrets on the bus and never answers anything: a hung keyring.
class SilentKeyring {
 public:
  explicit SilentKeyring(const std::string& address) : connection_(testkit::connectToBus(address)) {
    if (!connection_) return;
    g_dbus_connection_add_filter(
        connection_,
        [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
          const bool call =
              g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL;
          if (incoming && call) {
            g_object_unref(message);
            return nullptr;
          }
          return message;
        },
        nullptr, nullptr);
    owned_ = testkit::ownName(connection_, "org.freedesktop.secrets");
  }
  SilentKeyring(const SilentKeyring&) = delete;
  SilentKeyring& operator=(const SilentKeyring&) = delete;
  ~SilentKeyring() {
    if (!connection_) return;
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  bool owned() const { return owned_; }

 private:
  GDBusConnection* connection_;
  bool owned_ = false;
};

// Holds GLib's shared session connection, which the store uses, for the life of a test, and
// closes it at the end: the daemon behind it is about to stop, and a shared connection that loses
// its bus would otherwise end the whole test program. GLib hands the same connection to anyone
// who asks while any reference to it lives, so the end also waits until the last one, which a
// GDBus worker thread may drop a moment later, is gone; the next test then gets a fresh one.
class SharedSessionConnection {
 public:
  SharedSessionConnection() : connection_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    if (connection_) g_dbus_connection_set_exit_on_close(connection_, FALSE);
  }
  SharedSessionConnection(const SharedSessionConnection&) = delete;
  SharedSessionConnection& operator=(const SharedSessionConnection&) = delete;
  ~SharedSessionConnection() {
    if (!connection_) return;
    testkit::iteratePending();
    // On the heap: should the connection outlive the wait, the flag must outlive it too.
    auto* gone = new std::atomic<bool>(false);
    g_object_weak_ref(
        G_OBJECT(connection_),
        [](gpointer flag, GObject*) {
          static_cast<std::atomic<bool>*>(flag)->store(true);
          g_main_context_wakeup(nullptr);
        },
        gone);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    if (iterateUntil([gone] { return gone->load(); })) {
      delete gone;
    } else {
      ADD_FAILURE() << "the shared session connection is still in use";
    }
  }

 private:
  GDBusConnection* connection_;
};

class SecretServiceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start"; }

  // Starts GNOME Keyring on the private bus with an unlocked login keyring as the default
  // collection, and waits until it has taken its name.
  void startKeyring() {
    keyring_ = std::make_unique<testkit::ChildProcess>(
        std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock",
                                 "--components=secrets"},
        testkit::ChildOptions{.input = "test-password", .outputFd = -1});
    ASSERT_TRUE(keyring_->started()) << "gnome-keyring-daemon is not installed";
    GDBusConnection* watcher = testkit::connectToBus(bus_.address());
    ASSERT_NE(watcher, nullptr);
    bool appeared = false;
    const guint watch = g_bus_watch_name_on_connection(
        watcher, "org.freedesktop.secrets", G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer flag) {
          *static_cast<bool*>(flag) = true;
        },
        nullptr, &appeared, nullptr);
    iterateUntil([&] { return appeared; }, 10s);
    g_bus_unwatch_name(watch);
    g_dbus_connection_close_sync(watcher, nullptr, nullptr);
    g_object_unref(watcher);
    ASSERT_TRUE(appeared) << "the keyring did not come up on the bus";
  }

  PrivateHome home_;
  testkit::PrivateBus bus_;
  ScopedEnv busAddress_{"DBUS_SESSION_BUS_ADDRESS", bus_.address()};
  SharedSessionConnection shared_;
  GlibLoop loop_;
  std::unique_ptr<testkit::ChildProcess> keyring_;
};

TEST_F(SecretServiceStoreTest, StoresFindsReplacesAndRemovesTheToken) {
  startKeyring();
  SecretServiceStore keyring(loop_);
  EXPECT_EQ(lookup(keyring, "token"), std::nullopt);

  EXPECT_TRUE(store(keyring, "token", "first-токен"));
  EXPECT_EQ(lookup(keyring, "token"), "first-токен");
  EXPECT_TRUE(store(keyring, "token", "second"));
  EXPECT_EQ(lookup(keyring, "token"), "second") << "a store replaces, never adds a second item";
  EXPECT_EQ(lookup(keyring, "other"), std::nullopt);

  SecretServiceStore another(loop_);
  EXPECT_EQ(lookup(another, "token"), "second") << "it is in the keyring, not in our memory";

  EXPECT_TRUE(remove(keyring, "token"));
  EXPECT_EQ(lookup(keyring, "token"), std::nullopt);
  EXPECT_EQ(lookup(another, "token"), std::nullopt);
  EXPECT_TRUE(remove(keyring, "token")) << "removing what is not there still reports";
}

TEST_F(SecretServiceStoreTest, WithoutAKeyringOnTheBusEveryCallFailsAtOnce) {
  SecretServiceStore keyring(loop_, 30.0);
  const auto start = Steady::now();
  EXPECT_EQ(lookup(keyring, "token"), std::nullopt);
  EXPECT_FALSE(store(keyring, "token", "secret"));
  EXPECT_TRUE(remove(keyring, "token"));
  EXPECT_LT(Steady::now() - start, 3s);
}

TEST_F(SecretServiceStoreTest, AHungKeyringFailsAtTheDeadlineAndOnlyOnce) {
  SilentKeyring silent(bus_.address());
  ASSERT_TRUE(silent.owned());
  SecretServiceStore keyring(loop_, 0.3);
  int answers = 0;
  std::optional<bool> stored;
  const auto start = Steady::now();
  keyring.store(kService, "token", "secret", [&](bool ok) {
    ++answers;
    stored = ok;
  });
  ASSERT_TRUE(iterateUntil([&] { return stored.has_value(); }));
  const auto waited = Steady::now() - start;
  EXPECT_EQ(stored, false);
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 3s);

  // Whatever the cancelled calls bring back now must not answer a second time.
  bool later = false;
  loop_.postAfter(0.2, [&] { later = true; });
  iterateUntil([&] { return later; });
  EXPECT_EQ(answers, 1);
}

TEST_F(SecretServiceStoreTest, ADroppedStoreNeverCallsBack) {
  SilentKeyring silent(bus_.address());
  ASSERT_TRUE(silent.owned());
  bool called = false;
  {
    SecretServiceStore keyring(loop_, 0.1);
    keyring.lookup(kService, "token", [&](std::optional<std::string>) { called = true; });
    testkit::iteratePending();
  }
  bool later = false;
  loop_.postAfter(0.3, [&] { later = true; });
  iterateUntil([&] { return later; });
  EXPECT_FALSE(called);
}

TEST(SecretServiceStore, WithoutASessionBusEveryCallFailsAtOnce) {
  PrivateHome home;
  TempDir nowhere;
  const struct {
    const char* name;
    std::optional<std::string> address;
  } cases[] = {
      {"address of no bus", "unix:path=" + (nowhere / "no-bus").string()},
      {"no address at all", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);
    GlibLoop loop;
    SecretServiceStore keyring(loop, 30.0);
    const auto start = Steady::now();
    EXPECT_EQ(lookup(keyring, "token"), std::nullopt);
    EXPECT_FALSE(store(keyring, "token", "secret"));
    EXPECT_TRUE(remove(keyring, "token"));
    EXPECT_LT(Steady::now() - start, 3s);
  }
}

}  // namespace
}  // namespace tainik

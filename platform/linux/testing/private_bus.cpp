/*
 * Writes a permissive session bus configuration into a temp folder, runs dbus-daemon on it as a
 * child process and keeps the address line that the daemon prints. The two functions then open
 * client connections to such an address and claim names over them. An empty address is the only
 * sign that the constructor failed, so a caller checks it before connecting.
 */
#include "platform/linux/testing/private_bus.hpp"

#include <gio/gio.h>

#include <chrono>

#include "base/file.hpp"

namespace tainik::testkit {

PrivateBus::PrivateBus() {
  const auto config = dir_ / "bus.conf";
  const std::string text =
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig>\n"
      "  <type>session</type>\n"
      "  <listen>unix:dir=" +
      dir_.path().string() +
      "</listen>\n"
      "  <auth>EXTERNAL</auth>\n"
      "  <policy context=\"default\">\n"
      "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
      "    <allow eavesdrop=\"true\"/>\n"
      "    <allow own=\"*\"/>\n"
      "  </policy>\n"
      "</busconfig>\n";
  if (!writeFileDurably(config, text)) return;
  // --nofork keeps the daemon our direct child, so ChildProcess can signal and reap it by pid.
  // Descriptor 1 must match --print-address=1, or readLine() would wait in vain.
  daemon_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(), "--nofork",
                               "--nopidfile", "--print-address=1"},
      ChildProcess::Options{.input = {}, .outputFd = 1});
  // The address is printed once the daemon listens.
  if (auto line = daemon_->readLine(std::chrono::seconds(5))) address_ = *line;
}

GDBusConnection* connectToBus(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

bool ownName(GDBusConnection* connection, const char* name) {
  constexpr guint32 kDoNotQueue = 4;
  constexpr guint32 kPrimaryOwner = 1;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", name, kDoNotQueue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  // A name held by another connection gives reply 3 instead of queueing us, and asking again for a
  // name we already own gives 4; both differ from 1 and return false.
  if (!reply) return false;
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  return result == kPrimaryOwner;
}

}  // namespace tainik::testkit

#pragma once

#include <memory>
#include <string>

#include "base/temp_dir.hpp"
#include "platform/linux/testing/child_process.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace tainik::testkit {

// A dbus-daemon of the test's own, listening in a temp folder, that activates nothing (so no
// service of the machine's can start on it) and lets anyone own any name. Stopped when dropped.
class PrivateBus {
 public:
  PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Empty when the daemon did not start.
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
};

// A new connection of the test's own to the bus at `address` (a fake service's), or null.
// The caller unrefs it.
GDBusConnection* connectToBus(const std::string& address);

// Makes `connection` the owner of `name`; false when someone else owns it or the call failed.
bool ownName(GDBusConnection* connection, const char* name);

}  // namespace tainik::testkit

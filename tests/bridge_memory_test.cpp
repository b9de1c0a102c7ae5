// The running tainik-bridge as its user leaves it after a lock: its memory and its threads'
// registers read from outside, the way a debugger or a core dump would see them. The program
// refuses that to other processes of its user, so the test needs root (or CAP_SYS_PTRACE) and
// says so when it lacks it. The in-process counterpart, tests/secrets_after_lock_test.cpp, runs
// anywhere; this one sees what only the real program does, such as what the dynamic linker puts
// on a thread's stack the first time a function is bound.
#include <gtest/gtest.h>

#include <system_error>

#include "base/temp_dir.hpp"
#include "tests/bridge_process.hpp"
#include "tests/memory_scan.hpp"

namespace tainik {
namespace {

using testkit::masked;
using testkit::MemoryScan;

TEST(RunningBridgeMemory, NoPasswordOutlivesTheLock) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "not meaningful under AddressSanitizer";
#endif
  TempDir tmp;
  BridgeProcess bridge({{"VAULT_SUPPORT", (tmp / "vault").string()},
                        {"HOME", tmp.path().string()},
                        {"XDG_CONFIG_HOME", (tmp / "config").string()},
                        {"XDG_DATA_HOME", (tmp / "data").string()},
                        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string()},
                        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string()}});
  // The test's own copies are in this process, not the one scanned.
  const std::string master = "Мастер-пароль для проверки 2718";
  const std::string item = "Пароль записи: q7#Zr!u1-W";
  const std::string backupPassword = "Пароль копии: Ёж-9f$Lw";
  const auto ok = [&](const std::string& method, const json::object& args = {}) {
    const json::object reply = bridge.call(method, args);
    EXPECT_TRUE(reply.contains("ok")) << method;
    return reply.contains("ok") ? reply.at("ok") : json::value();
  };
  ok("vault.create", jsonObject({{"password", master.c_str()}}));
  ok("vault.lock");
  ok("vault.unlock", jsonObject({{"password", master.c_str()}}));
  ok("item.save",
     jsonObject(
         {{"item", jsonObject({{"t", "login"}, {"title", "Почта"}, {"pass", item.c_str()}})}}));
  // Shorter lines after the one with the password, each read into the same stack.
  for (int i = 0; i < 40; ++i) ok("totp.codes");
  const json::value backup =
      ok("backup.export", jsonObject({{"password", backupPassword.c_str()}}));
  ok("backup.import", jsonObject({{"text", backup}, {"password", backupPassword.c_str()}}));
  ok("vault.lock");

  MemoryScan scan({{"master password", masked(master)},
                   {"item password", masked(item)},
                   {"backup password", masked(backupPassword)}});
  try {
    EXPECT_GT(scan.scan(bridge.pid()), std::size_t{1} << 20) << "the scan read hardly anything";
    EXPECT_EQ(scan.copiesFound(), "") << "in memory";
    EXPECT_GT(scan.scanRegisters(bridge.pid()), 1) << "the threads' registers were not read";
    EXPECT_EQ(scan.copiesFound(), "") << "in memory or registers";
  } catch (const std::system_error& e) {
    GTEST_SKIP() << "needs the right to read another process's memory (root or CAP_SYS_PTRACE): "
                 << e.what();
  }
  EXPECT_EQ(bridge.finish(), 0);
}

}  // namespace
}  // namespace tainik

// tainik-bridge on a disk that fills up, a folder that turns read-only and a vault file that
// was damaged: every change it cannot write is refused, and nothing it acknowledged is lost.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>

#include "base/file.hpp"
#include "base/temp_dir.hpp"
#include "tests/bridge_process.hpp"

namespace tainik {
namespace {

namespace fs = std::filesystem;

// Tests compare these with the bridge's error text word for word, so a new wording there has to be
// repeated here.
constexpr const char* kNoSpace = "Не удалось сохранить хранилище: нет места на диске";
constexpr const char* kNoAccess = "Не удалось сохранить хранилище: нет доступа к папке";

// Gives each test a folder tree of its own and points the bridge at it through the environment, so
// bridges started one after another in a test share one vault folder. That folder can become a
// tiny tmpfs, which makes a full or read-only disk real.
class DurableBridge : public ::testing::Test {
 protected:
  ~DurableBridge() override {
    // This body runs before tmp is destroyed, so the mount is gone by the time the folder under it
    // goes. MNT_DETACH unmounts even if some process still has a file open there.
    if (mounted_) ::umount2(folder().c_str(), MNT_DETACH);
  }

  std::map<std::string, std::string> environment() const {
    return {{"VAULT_SUPPORT", folder().string()},
            {"HOME", tmp.path().string()},
            {"XDG_CONFIG_HOME", (tmp / "config").string()},
            {"XDG_DATA_HOME", (tmp / "data").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string()},
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string()}};
  }
  fs::path folder() const { return tmp / "vault"; }

  // The data folder becomes a small tmpfs of its own; false where this test may not mount.
  bool mountSmallDisk() {
    fs::create_directories(folder());
    // Callers print errno when this fails, so nothing that could change it should come between the
    // mount and the return.
    mounted_ = ::mount("tmpfs", folder().c_str(), "tmpfs", 0, "size=3m,mode=0700") == 0;
    return mounted_;
  }
  void remountReadOnly() {
    // A remount changes the flags and keeps the files. ASSERT_EQ leaves only this helper, so the
    // test itself would carry on after a failure.
    ASSERT_EQ(::mount(nullptr, folder().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  }

  // Takes every free byte of the data folder's disk.
  void fillDisk() {
    std::FILE* f = std::fopen((folder() / "filler").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    std::fclose(f);
  }

  static json::object args(std::initializer_list<std::pair<json::string_view, json::value>> list) {
    return jsonObject(list);
  }
  static json::value ok(const json::object& reply) {
    EXPECT_TRUE(reply.contains("ok")) << json::serialize(reply);
    return reply.contains("ok") ? reply.at("ok") : json::value();
  }
  static std::string error(const json::object& reply) {
    // The placeholder matches none of the expected messages, so a change that wrongly succeeds
    // fails the comparison.
    return reply.contains("error") ? std::string(reply.at("error").as_string()) : "<no error>";
  }
  static json::object login(const std::string& title) {
    return args({{"t", "login"}, {"title", json::string(title)}, {"pass", "pw"}});
  }
  static std::vector<std::string> titles(const json::value& state) {
    std::vector<std::string> out;
    for (const auto& item : state.at("items").as_array()) {
      out.emplace_back(item.at("title").as_string());
    }
    return out;
  }

  TempDir tmp;

 private:
  bool mounted_ = false;
};

TEST_F(DurableBridge, AFullDiskRefusesEveryChangeAndLosesNothing) {
  if (!mountSmallDisk())
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
  std::string csv = "name,url,username,password\n";
  // The longest row, that of site2999, is 27 bytes with its newline, so the whole text is about 80
  // KB.
  for (int i = 0; i < 3000; ++i) csv += "site" + std::to_string(i) + ",https://x,user,pw\n";
  {
    BridgeProcess bridge(environment());
    ok(bridge.call("vault.create", args({{"password", "correct horse"}})));
    ok(bridge.call("item.save", args({{"item", login("kept")}})));
    // The disk fills only after "kept" was acknowledged, so the changes below meet a good vault
    // and no free space.
    fillDisk();
    EXPECT_EQ(error(bridge.call("item.save", args({{"item", login("lost")}}))), kNoSpace);
    EXPECT_EQ(error(bridge.call("csv.import", args({{"text", json::string(csv)}}))), kNoSpace);
    EXPECT_EQ(error(bridge.call("vault.change",
                                args({{"old", "correct horse"}, {"new", "another horse"}}))),
              kNoSpace);
    EXPECT_EQ(error(bridge.call("vault.wipe")), kNoSpace);
    // What the page is shown is what the file holds.
    const json::value state = ok(bridge.call("state"));
    // Refused changes must not linger in memory either: no "lost", no imported sites, and the
    // vault is still there after the refused wipe.
    EXPECT_EQ(state.at("hasVault"), true);
    EXPECT_EQ(titles(state), std::vector<std::string>{"kept"});

    // The same process must save again once there is room, so a refusal may not leave it stuck.
    fs::remove(folder() / "filler");
    ok(bridge.call("item.save", args({{"item", login("after")}})));
    EXPECT_EQ(bridge.finish(), 0);
  }
  // A new process has only the folder to go by, so this checks what really reached the disk.
  BridgeProcess bridge(environment());
  // The refused vault.change must not have taken effect on disk: the new password fails and the
  // old one opens.
  EXPECT_EQ(error(bridge.call("vault.unlock", args({{"password", "another horse"}}))),
            "Неверный мастер-пароль");
  ok(bridge.call("vault.unlock", args({{"password", "correct horse"}})));
  EXPECT_EQ(titles(ok(bridge.call("state"))), (std::vector<std::string>{"kept", "after"}));
  EXPECT_EQ(bridge.finish(), 0);
}

TEST_F(DurableBridge, AReadOnlyFolderOpensForReadingOnly) {
  if (!mountSmallDisk())
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
  {
    BridgeProcess bridge(environment());
    ok(bridge.call("vault.create", args({{"password", "correct horse"}})));
    ok(bridge.call("item.save", args({{"item", login("kept")}})));
    EXPECT_EQ(bridge.finish(), 0);
  }
  // The first bridge has ended by now; Linux refuses a read-only remount while a file there is
  // open for writing.
  remountReadOnly();
  BridgeProcess bridge(environment());
  ok(bridge.call("vault.unlock", args({{"password", "correct horse"}})));
  EXPECT_EQ(titles(ok(bridge.call("state"))), std::vector<std::string>{"kept"});
  EXPECT_EQ(error(bridge.call("item.save", args({{"item", login("lost")}}))), kNoAccess);
  EXPECT_EQ(titles(ok(bridge.call("state"))), std::vector<std::string>{"kept"});
  EXPECT_EQ(bridge.finish(), 0);
  EXPECT_NE(bridge.errorOutput().find("read-only"), std::string::npos) << bridge.errorOutput();
}

TEST_F(DurableBridge, ADamagedFileIsNeverOverwrittenAndCanBeRestored) {
  {
    BridgeProcess bridge(environment());
    ok(bridge.call("vault.create", args({{"password", "correct horse"}})));
    ok(bridge.call("item.save", args({{"item", login("first")}})));
    // This second save leaves a backup that holds "first" alone, which the restore at the end
    // relies on.
    ok(bridge.call("item.save", args({{"item", login("second")}})));
    EXPECT_EQ(bridge.finish(), 0);
  }
  const fs::path file = folder() / "vault.json";
  std::string text = *readFile(file);
  const std::string damaged = text.substr(0, text.size() - 1);  // one byte short
  ASSERT_TRUE(writeFileDurably(file, damaged));

  BridgeProcess bridge(environment());
  json::value state = ok(bridge.call("state"));
  ASSERT_TRUE(state.at("damaged").is_object()) << json::serialize(state);
  EXPECT_EQ(state.at("damaged").at("path"), json::value(file.string()));
  EXPECT_EQ(state.at("damaged").at("backup"), true);
  // A new vault here would replace the damaged file, so the request is refused and the bytes stay
  // as they were.
  EXPECT_EQ(error(bridge.call("vault.create", args({{"password", "correct horse"}}))),
            "Файл хранилища повреждён");
  EXPECT_EQ(readFile(file), damaged);

  // The reply to a restore is the path where the damaged bytes were put aside.
  const std::string aside(ok(bridge.call("vault.restore")).as_string());
  EXPECT_EQ(readFile(aside), damaged) << "the damaged file is kept";
  EXPECT_TRUE(fs::path(aside).filename().string().starts_with("vault.json.damaged-")) << aside;
  state = ok(bridge.call("state"));
  EXPECT_EQ(state.at("damaged"), nullptr);
  ok(bridge.call("vault.unlock", args({{"password", "correct horse"}})));
  EXPECT_EQ(titles(ok(bridge.call("state"))), std::vector<std::string>{"first"})
      << "the backup is the file before the last write";
  EXPECT_EQ(bridge.finish(), 0);
}

}  // namespace
}  // namespace tainik

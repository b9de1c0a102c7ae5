#include <gtest/gtest.h>

#include "vault/open_entries.hpp"
#include "vault/vault_test_support.hpp"

namespace tainik {
namespace {

using LocalRecordTest = VaultTest;

// A record of this device only: sealed in the file, in no list, backup or export, never for the
// account, and sealed again with everything else when the password changes.
TEST_F(LocalRecordTest, StaysSealedOutOfEveryListAndThroughAPasswordChange) {
  Vault& v = created();
  v.save(login("Почта"));
  EXPECT_EQ(v.localRecord("_browser"), std::nullopt);
  v.putLocalRecord("_browser", R"({"secret name":"Firefox дома"})");
  v.putLocalRecord("_browser", R"({"secret name":"Firefox"})");  // replaced in place

  const Stored disk = onDisk();
  ASSERT_EQ(disk.entries.size(), 2u);
  const Entry& local = disk.entries[1];
  EXPECT_EQ(local.coll, kLocalCollection);
  EXPECT_FALSE(local.dirty) << "nothing of it is for the account service";
  EXPECT_EQ(readFile(file()).value_or("").find("Firefox"), std::string::npos);

  EXPECT_EQ(v.list().size(), 1u);
  EXPECT_EQ(v.backupItems().size(), 1u);
  EXPECT_EQ(v.item("_browser"), nullptr);
  EXPECT_EQ(errorOf([&] {
              v.save(Item{{"id", "_browser"}, {"t", "note"}});
            }),
            "Неверный идентификатор записи");

  v.lock();
  EXPECT_EQ(errorOf([&] { v.localRecord("_browser"); }), "Хранилище закрыто");
  v.unlock(kPassword);
  EXPECT_EQ(v.skipped(), 0u);
  v.changePassword(kPassword, "another horse");
  Vault reread(file());
  reread.unlock("another horse");
  EXPECT_EQ(reread.localRecord("_browser").value_or(SecretString("none")),
            SecretString(std::string_view(R"({"secret name":"Firefox"})")));
  EXPECT_EQ(reread.list().size(), 1u);
}

}  // namespace
}  // namespace tainik

#include "vault/attachments.hpp"

#include <gtest/gtest.h>

#include "base/bytes.hpp"
#include "base/file.hpp"
#include "vault/backup.hpp"
#include "vault/vault_test_support.hpp"

namespace tainik {
namespace {

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
std::string textOf(const SecretBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string refusal(const std::function<void()>& run) {
  try {
    run();
  } catch (const VaultError& e) {
    return e.message();
  }
  return "no refusal";
}

class AttachmentsTest : public VaultTest {
 protected:
  Item itemOf(const std::string& id) {
    for (Item& i : vault_.list()) {
      if (str(i.at("id")) == id) return std::move(i);
    }
    return {};
  }
  std::filesystem::path contentPath(const std::string& fileId) {
    return file().parent_path() / "files" / fileId;
  }
};

TEST_F(AttachmentsTest, AddReadRemoveAndKeepApartFromTheVaultFile) {
  Vault& v = created();
  const std::string item = v.save(login("ssh"));
  const std::string other = v.save(login("other"));
  const std::string secret = "-----BEGIN OPENSSH PRIVATE KEY-----\nkey\n";
  const std::string file = v.addFile(item, "/home/me/.ssh/id_ed25519", bytesOf(secret), 77);
  EXPECT_EQ(textOf(v.fileContent(item, file)), secret);

  const Item listed = itemOf(item);
  const json::object& record = listed.at("files").at(0).as_object();
  EXPECT_EQ(record.at("name"), "id_ed25519") << "no folders of the path";
  EXPECT_EQ(record.at("size"), static_cast<std::int64_t>(secret.size()));
  EXPECT_EQ(record.at("added"), 77);
  EXPECT_EQ(record.at("type"), "application/octet-stream");
  SecretString shown;
  v.appendListJson(shown);
  EXPECT_EQ(std::string_view(shown).find(std::string(record.at("key").as_string())),
            std::string_view::npos)
      << "the page is never given a file's key";
  EXPECT_NE(std::string_view(shown).find("\"name\":\"id_ed25519\""), std::string_view::npos);
  const std::string onDisk = readFile(contentPath(file)).value_or("");
  EXPECT_EQ(onDisk.find("OPENSSH"), std::string::npos) << "sealed";
  EXPECT_EQ(readFile(this->file()).value_or("").find(onDisk.substr(3, 40)), std::string::npos)
      << "the content is not in vault.json";

  // A save from the page keeps the records, whatever it sent.
  Item edited = listed;
  edited["files"] = json::array();
  edited["title"] = "ssh key";
  v.save(edited);
  EXPECT_EQ(textOf(v.fileContent(item, file)), secret);

  const std::pair<std::function<void()>, const char*> refused[] = {
      {[&] { v.fileContent(other, file); }, "Вложение не найдено"},
      {[&] { v.fileContent(item, "0123456789abcdef01234567"); }, "Вложение не найдено"},
      {[&] { v.fileContent("nothing", file); }, "Запись не найдена"},
      {[&] {
         v.addFile(item, "big.bin", std::vector<std::uint8_t>(Attachments::kMaxBytes + 1), 1);
       },
       "Файл больше 20 МБ"},
      {[&] { v.addFile(item, "/", bytesOf("x"), 1); }, "Укажите имя файла"},
      {[&] { v.removeFile(item, "nope"); }, "Вложение не найдено"},
  };
  for (const auto& [run, message] : refused) EXPECT_EQ(refusal(run), message);
  EXPECT_NO_THROW(
      v.addFile(other, "max.bin", std::vector<std::uint8_t>(Attachments::kMaxBytes), 1));

  // A damaged or missing content is reported on that file alone.
  const std::string second = v.addFile(item, "codes.txt", bytesOf("12345 67890"), 78);
  std::string flipped = onDisk;
  flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
  ASSERT_TRUE(writeFileDurably(contentPath(file), flipped));
  EXPECT_EQ(refusal([&] { v.fileContent(item, file); }), Attachments::kDamaged);
  EXPECT_EQ(textOf(v.fileContent(item, second)), "12345 67890");
  std::filesystem::remove(contentPath(second));
  EXPECT_EQ(refusal([&] { v.fileContent(item, second); }), Attachments::kDamaged);
  EXPECT_EQ(v.list().size(), 2u) << "the rest of the vault is as it was";

  v.removeFile(item, file);
  EXPECT_FALSE(std::filesystem::exists(contentPath(file)));
  EXPECT_EQ(itemOf(item).at("files").as_array().size(), 1u);
}

TEST_F(AttachmentsTest, ContentsGoWithTheItemForGoodButNotToTheTrash) {
  Vault& v = created();
  const std::string item = v.save(login("a"));
  const std::string file = v.addFile(item, "a.txt", bytesOf("a"), 1);
  v.trash({item}, 5);
  EXPECT_TRUE(std::filesystem::exists(contentPath(file)));
  v.restore({item});
  EXPECT_EQ(textOf(v.fileContent(item, file)), "a");
  v.deleteItems({item});
  EXPECT_FALSE(std::filesystem::exists(contentPath(file)));

  const std::string another = v.save(login("b"));
  const std::string kept = v.addFile(another, "b.txt", bytesOf("b"), 1);
  v.deleteItem(another);
  EXPECT_FALSE(std::filesystem::exists(contentPath(kept)));
}

// A master-password change re-seals the items, and the files' keys with them: the contents are
// not rewritten and still open.
TEST_F(AttachmentsTest, APasswordChangeLeavesTheContentsAlone) {
  Vault& v = created();
  const std::string item = v.save(login("a"));
  const std::string file = v.addFile(item, "a.txt", bytesOf("content"), 1);
  const std::string before = readFile(contentPath(file)).value_or("");
  v.changePassword(kPassword, "another good password");
  v.lock();
  v.unlock("another good password");
  EXPECT_EQ(readFile(contentPath(file)).value_or(""), before);
  EXPECT_EQ(textOf(v.fileContent(item, file)), "content");
}

// What an item can hold comes back whole from an encrypted backup, contents included, also when
// the restore has to add it beside an item of the same id.
TEST_F(AttachmentsTest, ABackupCarriesAllOfWhatAnItemHolds) {
  Vault& v = created();
  Item full = login("Почта");
  full["folder"] = "Работа/Почта";
  full["fields"] = json::parse(R"([{"name":"PIN","value":"1234","hidden":true}])");
  full["urls"] = json::parse(R"(["https://mail2.example.org"])");
  full["otp"] = "otpauth://totp/Mail:me?secret=JBSWY3DP";
  const std::string item = v.save(full);
  const std::string file = v.addFile(item, "recovery.txt", bytesOf("codes: 1 2 3"), 5);
  v.makeFolder("Пусто");
  const std::string backup = Backup::seal(Backup::payload(v.backupItems(), 1, v.madeFolders()),
                                          "backup password", Vault::kMinIterations);
  EXPECT_EQ(backup.find("codes: 1 2 3"), std::string::npos);

  Vault other(dir_ / "other/vault.json");
  other.create("another master password");
  const auto restored = [&](Vault& into) {
    return into.restoreItems(Backup::items(Backup::open(backup, "backup password")));
  };
  EXPECT_EQ(restored(other).added, 1);
  other.makeFolders(Backup::folders(Backup::open(backup, "backup password")));
  EXPECT_EQ(other.madeFolders(), std::vector<std::string>{"Пусто"}) << "the empty folder too";
  const Item back = other.list().at(0);
  for (const char* key : {"folder", "fields", "urls", "otp"}) EXPECT_EQ(back.at(key), full.at(key));
  EXPECT_EQ(str(back.at("id")), item);
  EXPECT_EQ(textOf(other.fileContent(item, file)), "codes: 1 2 3");
  EXPECT_FALSE(back.at("files").at(0).as_object().contains("data"));

  // The same backup again into a vault where the item changed since: a copy beside it, whose
  // file is its own.
  Item changed = other.list().at(0);
  changed["title"] = "changed";
  other.save(changed);
  const Vault::Restored again = restored(other);
  EXPECT_EQ(again.copies, 1);
  for (const Item& i : other.list()) {
    const std::string id(i.at("id").as_string());
    const std::string fileId(i.at("files").at(0).at("id").as_string());
    EXPECT_EQ(textOf(other.fileContent(id, fileId)), "codes: 1 2 3") << id;
  }
  EXPECT_EQ(restored(v).same, 1) << "the vault it came from holds it unchanged";
}

}  // namespace
}  // namespace tainik

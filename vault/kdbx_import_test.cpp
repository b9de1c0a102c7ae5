/*
 * Imports sample databases into a fresh vault and checks what the user would find there. Each test
 * goes the whole way: a fixture is decrypted by readKdbx, turned into items by Vault::importKdbx,
 * and compared both through the import's report and through the items listed afterwards. The
 * expected counts and texts are tied to the fixtures' contents, so changing a fixture means
 * changing them too.
 */
#include <gtest/gtest.h>

#include "vault/import_test_files.hpp"
#include "vault/kdbx.hpp"
#include "vault/vault_test_support.hpp"

namespace tainik {
namespace {

using KdbxImportTest = VaultTest;

// Returns a copy of the first item with this title. A missing one records a failure with the title
// and yields an empty item, so the test goes on to its next check and the log still names the
// cause.
Item titled(const std::vector<Item>& items, std::string_view title) {
  for (const Item& item : items) {
    if (stringMember(item, "title") == title) return item;
  }
  ADD_FAILURE() << "no item " << title;
  return {};
}

// Opens a fixture with the password the samples share and no key file, under the default limits.
KdbxFile database(const std::string& name) {
  const std::string text = importFixture(name);
  return readKdbx(SecretBytes(text.begin(), text.end()),
                  kdbxCompositeKey(SecretString("пароль"), std::nullopt));
}

// Joins the rows into one text, so a single comparison covers their number, order and wording, and
// a mismatch prints them all.
std::string rowsText(const std::vector<CsvImport::Row>& rows) {
  std::string out;
  for (const auto& r : rows) out += std::to_string(r.row) + ": " + r.reason + "\n";
  return out;
}

// Walks through one rich database: counts, fields, one-time codes, history, attachments, folders,
// references and the recycle bin.
TEST_F(KdbxImportTest, EverythingAnEntryHoldsLands) {
  Vault& v = created();
  const KdbxFile db = database("argon2d-aes.kdbx");
  const CsvImport report = v.importKdbx(db);
  EXPECT_EQ(report.logins, 5);
  EXPECT_EQ(report.notes, 1);
  EXPECT_EQ(report.files, 1);
  EXPECT_EQ(report.folders, 2);
  EXPECT_EQ(rowsText(report.skipped), "");
  // The expired entry is still imported; its expiry comes back as a warning and, further down, as
  // a field.
  EXPECT_EQ(rowsText(report.warnings), "3: «Просрочен»: срок действия истёк 2021-06-01\n");
  EXPECT_EQ(onDisk(), v.stored()) << "written";

  const std::vector<Item> items = v.list();
  const Item mail = titled(items, "Почта");
  EXPECT_EQ(mail.at("t"), "login");
  EXPECT_EQ(mail.at("pass"), "s3cret!");
  EXPECT_EQ(mail.at("url"), "https://mail.example.org");
  EXPECT_EQ(mail.at("created"), 1577934245000);
  EXPECT_TRUE(mail.contains("modified"));
  EXPECT_FALSE(mail.contains("folder"));
  // Compared as serialized text, so the order of the fields and their hidden flags are checked as
  // well.
  EXPECT_EQ(json::serialize(mail.at("fields")),
            R"([{"name":"PIN","value":"1234","hidden":false},)"
            R"({"name":"Вопрос","value":"кличка собаки","hidden":false},)"
            R"({"name":"Теги","value":"личное;важное","hidden":false}])");
  EXPECT_EQ(mail.at("otp"),
            "otpauth://totp/Mail:ivan?secret=JBFHX9CSUMMI2IFV&period=30&digits=6&issuer=Mail");
  ASSERT_EQ(mail.at("history").as_array().size(), 1u);
  EXPECT_EQ(mail.at("history").as_array()[0].at("pass"), "old-pass");
  ASSERT_EQ(mail.at("files").as_array().size(), 1u);
  const json::object& record = mail.at("files").as_array()[0].as_object();
  EXPECT_EQ(record.at("name"), "ключ.txt");
  const SecretBytes content = v.fileContent(str(mail.at("id")), str(record.at("id")));
  // The length is given because the content holds a zero byte, where a plain literal would stop:
  // 14 letters and spaces plus two bytes make 16.
  EXPECT_EQ(std::string(content.begin(), content.end()), std::string("attached bytes\0\1", 16));

  const Item git = titled(items, "GitLab");
  EXPECT_EQ(git.at("folder"), "Работа/Серверы");
  EXPECT_EQ(git.at("otp"),
            "otpauth://totp/GitLab?secret=GEZDGNBVGY3TQOJQ&period=30&digits=5&algorithm=SHA1&"
            "encoder=steam")
      << "KeePassXC's older attributes, a Steam code";
  EXPECT_FALSE(git.contains("fields")) << "the code's attributes are the code";
  const Item copy = titled(items, "Копия");
  EXPECT_EQ(copy.at("user"), "ivan") << "references resolved";
  EXPECT_EQ(copy.at("pass"), "g1tl@b");
  EXPECT_EQ(titled(items, "Просрочен").at("fields").as_array()[0].at("value"), "2021-06-01");
  EXPECT_EQ(titled(items, "Заметка").at("t"), "note");
  const Item gone = titled(items, "Удалён");
  ASSERT_TRUE(gone.contains("trashed")) << "the recycle bin is the trash";
  // The trash time must be recent, less than 30 days old.
  EXPECT_GT(gone.at("trashed").as_int64(), Vault::now() - 30LL * 24 * 3600 * 1000);

  const CsvImport again = v.importKdbx(db);
  EXPECT_EQ(again.imported(), 0) << "a second import adds nothing";
  // The five logins and one note of the first run are all recognised, so the same six come back as
  // duplicates.
  EXPECT_EQ(again.duplicates, 6);
  EXPECT_EQ(json::serialize(again.toJson()).find("\"folders\":0,\"files\":0") != std::string::npos,
            true);
}

// Covers the version 3 path from file to items, including a Steam code, an eight-digit code, a
// replaced password and a recycled entry.
TEST_F(KdbxImportTest, KeePassXCsVersion31) {
  Vault& v = created();
  const CsvImport report = v.importKdbx(database("keepassxc-3.1.kdbx"));
  EXPECT_EQ(report.logins, 3);
  EXPECT_EQ(rowsText(report.warnings), "");
  const std::vector<Item> items = v.list();
  const Item steam = titled(items, "Steam");
  EXPECT_EQ(steam.at("otp"),
            "otpauth://totp/Steam:gamer?secret=JBFHX9CSUMMI2IFV&period=30&digits=5&issuer=Steam&"
            "encoder=steam");
  EXPECT_EQ(json::serialize(steam.at("fields")),
            R"([{"name":"Секрет","value":"тайна","hidden":false}])")
      << "KeePassXC keeps only the password protected";
  // The history keeps the old password and the time it was replaced, in milliseconds.
  EXPECT_EQ(json::serialize(steam.at("history")),
            R"([{"pass":"first-pass","replaced":1580612645000}])");
  EXPECT_EQ(titled(items, "Сервер").at("otp"),
            "otpauth://totp/%D0%A1%D0%B5%D1%80%D0%B2%D0%B5%D1%80?secret=GEZDGNBVGY3TQOJQ&period=30&"
            "digits=8&algorithm=SHA1");
  EXPECT_TRUE(titled(items, "Удалён").contains("trashed"));
}

}  // namespace
}  // namespace tainik

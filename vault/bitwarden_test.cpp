/*
 * Tests reading Bitwarden exports and importing them into a vault. One fixture is used both as it
 * stands and sealed by bitwardenSeal(), and both forms must lead to the same items, counts and
 * warnings. The refusals are checked by the exact message that readBitwarden() throws, without a
 * vault.
 */
#include "vault/bitwarden.hpp"

#include <gtest/gtest.h>

#include "vault/import_test_files.hpp"
#include "vault/vault_test_support.hpp"

namespace tainik {
namespace {

using BitwardenTest = VaultTest;

// Returns a copy of the first item with this title. When there is none, the failure is recorded
// without stopping the test, and the empty item returned has no members for the caller to find.
Item titled(const std::vector<Item>& items, std::string_view title) {
  for (const Item& item : items) {
    if (stringMember(item, "title") == title) return item;
  }
  ADD_FAILURE() << "no item " << title;
  return {};
}

// Joins the rows into one text, so that a single comparison covers their number, order, row
// numbers and wording.
std::string rowsText(const std::vector<CsvImport::Row>& rows) {
  std::string out;
  for (const auto& r : rows) out += std::to_string(r.row) + ": " + r.reason + "\n";
  return out;
}

// The plain export, and the same sealed with a password as the exporter seals it, read the same.
TEST_F(BitwardenTest, PlainAndPasswordProtectedExports) {
  const std::string plain = importFixture("bitwarden.json");
  // 5000 is the lowest count derive() accepts, which keeps the test quick. The salt is used as
  // this very text, not as what it would decode to.
  const SecretString sealed = bitwardenSeal(plain, "пароль файла", "c2FsdHNhbHQ=", 5000);
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    // Each form gets a vault of its own: in a shared one the second import would find the items
    // already there and add nothing.
    TempDir dir;
    Vault v(dir / "vault.json");
    v.create(kPassword);
    const json::object file =
        encrypted ? readBitwarden(sealed, SecretString("пароль файла")) : readBitwarden(plain, {});
    const CsvImport report = v.importBitwarden(file);
    EXPECT_EQ(report.logins, 1);
    // Two of the three notes are the card and the identity, which the warnings below name as
    // carried over as notes with fields.
    EXPECT_EQ(report.notes, 3);
    EXPECT_EQ(report.folders, 1);
    EXPECT_EQ(rowsText(report.warnings),
              "1: «GitLab»: связанное поле «Логин» не переносится\n"
              "1: «GitLab»: повторный запрос мастер-пароля не переносится: в Тайнике его нет\n"
              "3: «Visa»: карта перенесена заметкой с полями\n"
              "4: «Я»: личные данные перенесены заметкой с полями\n");
    const std::vector<Item> items = v.list();
    const Item git = titled(items, "GitLab");
    EXPECT_EQ(git.at("folder"), "Работа");
    EXPECT_EQ(git.at("url"), "https://gitlab.example.com");
    // The first address goes to `url`, and only the further ones are listed in `urls`.
    EXPECT_EQ(json::serialize(git.at("urls")), R"(["https://git.example.com"])");
    EXPECT_EQ(git.at("otp"), "otpauth://totp/GitLab:ivan?secret=JBFHX9CSUMMI2IFV&issuer=GitLab");
    EXPECT_EQ(git.at("fav"), true);
    EXPECT_EQ(git.at("created"), 1577934245000);
    EXPECT_EQ(json::serialize(git.at("history")),
              R"([{"pass":"old-pass","replaced":1682935200000}])");
    // The linked field from the first warning is absent here. The others keep their order, and the
    // yes/no field arrives as the text "true".
    EXPECT_EQ(json::serialize(git.at("fields")),
              R"([{"name":"Отдел","value":"ИТ","hidden":false},)"
              R"({"name":"PIN","value":"1234","hidden":true},)"
              R"({"name":"Админ","value":"true","hidden":false}])");
    // Of the card's values, only the number and the code are marked hidden.
    EXPECT_EQ(json::serialize(titled(items, "Visa").at("fields")),
              R"([{"name":"Владелец","value":"IVAN IVANOV","hidden":false},)"
              R"({"name":"Платёжная система","value":"Visa","hidden":false},)"
              R"({"name":"Номер","value":"4111111111111111","hidden":true},)"
              R"({"name":"Срок действия","value":"12/2030","hidden":false},)"
              R"({"name":"Код","value":"123","hidden":true}])");
    EXPECT_EQ(titled(items, "Я").at("fields").as_array().size(), 5u);
    EXPECT_EQ(v.importBitwarden(file).imported(), 0) << "a second import adds nothing";
  }
}

TEST_F(BitwardenTest, Refusals) {
  const std::string plain = importFixture("bitwarden.json");
  const SecretString sealed = bitwardenSeal(plain, "пароль файла", "c2FsdHNhbHQ=", 5000);
  std::string cut(sealed);
  // `data` is the last member bitwardenSeal() writes, so the last bar stands between its
  // ciphertext and its MAC, and the four characters before it end the ciphertext's base64. If they
  // held padding, the decoded length stops being a multiple of 16 (16 bytes would become 18);
  // otherwise the MAC fails. The validation string is untouched, so the result is damage and not a
  // wrong password.
  cut.replace(cut.rfind('|') - 4, 4, "AAAA");
  // The account-encrypted case passes no password and must still get its explanation instead of a
  // request for one. The Argon2 case asks for 4096 MiB and must be refused by the limit, before
  // any memory is taken for hashing.
  const struct {
    std::string text;
    std::optional<SecretString> password;
    std::string error;
  } cases[] = {
      {std::string(sealed), SecretString("не тот"), "Неверный пароль файла экспорта Bitwarden"},
      {std::string(sealed), std::nullopt, "Введите пароль файла экспорта Bitwarden"},
      {cut, SecretString("пароль файла"), "Файл экспорта Bitwarden повреждён"},
      {R"({"encrypted":true,"encKeyValidation_DO_NOT_EDIT":"2.x|y|z","items":[]})", std::nullopt,
       "Этот экспорт Bitwarden зашифрован ключом учётной записи и открывается только в ней: "
       "экспортируйте заново в формате «.json (Encrypted)» с паролем файла или в обычный .json"},
      {R"({"encrypted":true,"passwordProtected":true,"salt":"s","kdfType":1,"kdfIterations":3,)"
       R"("kdfMemory":4096,"kdfParallelism":4,"encKeyValidation_DO_NOT_EDIT":"","data":""})",
       SecretString("x"), "Файл Bitwarden требует 4096 МиБ памяти Argon2, больше предела 1024 МиБ"},
      {R"({"encrypted": false, "items": [)", std::nullopt, "Файл экспорта Bitwarden повреждён"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(errorOf([&] { readBitwarden(c.text, c.password); }), c.error);
  }
}

}  // namespace
}  // namespace tainik

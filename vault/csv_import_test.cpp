#include "vault/csv_import.hpp"

#include <gtest/gtest.h>

#include "vault/import_test_files.hpp"
#include "vault/vault_test_support.hpp"

namespace tainik {
namespace {

// The item whose title is `title`, or an empty object.
Item titled(const std::vector<Item>& items, std::string_view kind, std::string_view title) {
  for (const Item& item : items) {
    if (stringMember(item, "t") == kind && stringMember(item, "title") == title) return item;
  }
  ADD_FAILURE() << "no " << kind << " titled " << title;
  return {};
}

std::string rowsText(const std::vector<CsvImport::Row>& rows) {
  std::string out;
  for (const auto& r : rows) out += std::to_string(r.row) + ": " + r.reason + "\n";
  return out;
}

using CsvImportTest = VaultTest;

// What the exports of the two managers bring in, row by row.
TEST_F(CsvImportTest, ExportsOfOtherManagers) {
  struct Expected {
    const char* file;
    std::int64_t logins, notes, codes;
    std::string skipped, warnings;
  };
  const Expected cases[] = {
      {"keepassxc.csv", 4, 1, 2, "5: нет ни пароля, ни имени пользователя\n",
       "7: одноразовый код не распознан, он сохранён в заметках\n"},
      {"bitwarden.csv", 3, 2, 2,
       "6: тип «card» не переносится: Тайник хранит логины, заметки и коды\n7: пустая заметка\n",
       ""},
  };
  Vault& v = created();
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.file);
    const std::size_t before = v.list().size();
    const CsvImport report = v.importCSV(importFixture(c.file));
    EXPECT_EQ(report.logins, c.logins);
    EXPECT_EQ(report.notes, c.notes);
    EXPECT_EQ(report.codes, c.codes);
    EXPECT_EQ(report.duplicates, 0);
    EXPECT_EQ(rowsText(report.skipped), c.skipped);
    EXPECT_EQ(rowsText(report.warnings), c.warnings);
    EXPECT_EQ(v.list().size() - before, static_cast<std::size_t>(c.logins + c.notes + c.codes));
  }
  EXPECT_EQ(onDisk(), v.stored()) << "written";

  const std::vector<Item> items = v.list();
  // KeePassXC: groups are folders, without the root group; times become `created`.
  const Item mail = titled(items, "login", "Почта");
  EXPECT_EQ(mail.at("user"), "ivan@example.org");
  EXPECT_EQ(mail.at("pass"), "s3cret!");
  EXPECT_EQ(mail.at("url"), "https://mail.example.org");
  EXPECT_EQ(mail.at("notes"), "личный ящик");
  EXPECT_EQ(mail.at("created"), 1673771400000);
  EXPECT_FALSE(mail.contains("folder")) << "an entry of the root group is in no folder";
  const Item gitlab = titled(items, "login", "GitLab");
  EXPECT_EQ(gitlab.at("folder"), "Работа");
  EXPECT_FALSE(gitlab.contains("totp")) << "the code is an item of its own";
  const Item gitlabCode = titled(items, "totp", "GitLab");
  EXPECT_EQ(gitlabCode.at("folder"), "Работа");
  EXPECT_EQ(gitlabCode.at("secret"), "JBSWY3DPEHPK3PXP");
  EXPECT_EQ(gitlabCode.at("issuer"), "GitLab");
  EXPECT_EQ(gitlabCode.at("account"), "ivan@work");
  EXPECT_EQ(gitlabCode.at("digits"), 8);
  EXPECT_EQ(gitlabCode.at("period"), 60);
  EXPECT_EQ(titled(items, "note", "Банк").at("notes"), "Кодовое слово: \"ёжик\"");
  const Item gate = titled(items, "login", "Шлюз");
  EXPECT_EQ(gate.at("folder"), "Старое/VPN");
  EXPECT_EQ(gate.at("pass"), "vpn,pass");
  EXPECT_EQ(gate.at("notes"), "первая строка\nвторая, с запятой");
  // An unreadable time is not taken: the item was made now, as any new one.
  EXPECT_GT(gate.at("created").as_int64(), 1673771400000) << "an unreadable time is left out";
  const Item gateCode = titled(items, "totp", "Шлюз");
  EXPECT_EQ(gateCode.at("secret"), "GEZDGNBVGY3TQOJQ");
  EXPECT_EQ(gateCode.at("issuer"), "Шлюз");
  EXPECT_EQ(gateCode.at("account"), "anna");
  EXPECT_EQ(titled(items, "login", "Ключ").at("notes"), "Одноразовый код: key=JBSWY3DP&step=30");

  // Bitwarden: the folder is the folder, `favorite` the star, note rows notes.
  const Item twitter = titled(items, "login", "Twitter");
  EXPECT_EQ(twitter.at("folder"), "Социальные");
  EXPECT_EQ(twitter.at("fav"), true);
  EXPECT_EQ(twitter.at("user"), "me@example.org");
  EXPECT_FALSE(titled(items, "login", "Steam").contains("fav"));
  EXPECT_EQ(titled(items, "login", "Steam").at("notes"), "");
  const Item steam = titled(items, "totp", "Steam");
  EXPECT_EQ(steam.at("encoder"), "steam") << "Steam's codes";
  EXPECT_EQ(steam.at("secret"), "ABCDEFGH");
  EXPECT_EQ(steam.at("account"), "gamer");
  const Item passport = titled(items, "note", "Паспорт");
  EXPECT_EQ(passport.at("notes"), "Серия 1234");
  EXPECT_EQ(json::serialize(passport.at("fields")),
            R"([{"name":"Выдан","value":"ОВД","hidden":false}])")
      << "custom fields are fields";
  EXPECT_FALSE(passport.contains("pass"));
  const Item jira = titled(items, "login", "Jira");
  EXPECT_EQ(jira.at("folder"), "Работа");
  EXPECT_EQ(jira.at("url"), "https://jira.example.com");
  EXPECT_EQ(jira.at("notes"), "заметка");
  EXPECT_EQ(json::serialize(jira.at("urls")), R"(["https://jira2.example.com"])");
  EXPECT_EQ(titled(items, "totp", "Jira").at("secret"), "JBSWY3DPEHPK3PXP");
  const Item wifi = titled(items, "note", "Wi-Fi дома");
  EXPECT_EQ(wifi.at("fav"), true);
  EXPECT_EQ(wifi.at("notes"), "сеть: home\nпароль: 12345678");
}

TEST_F(CsvImportTest, ASecondImportRecognisesWhatIsThere) {
  Vault& v = created();
  for (const char* file : {"keepassxc.csv", "bitwarden.csv"}) {
    SCOPED_TRACE(file);
    const std::string text = importFixture(file);
    const CsvImport first = v.importCSV(text);
    const std::size_t count = v.list().size();
    const Stored written = onDisk();
    const CsvImport again = v.importCSV(text);
    EXPECT_EQ(again.imported(), 0);
    EXPECT_EQ(again.codes, 0);
    EXPECT_EQ(again.duplicates, first.imported());
    EXPECT_EQ(rowsText(again.skipped), rowsText(first.skipped)) << "skipped for the same reasons";
    EXPECT_EQ(v.list().size(), count);
    EXPECT_EQ(onDisk(), written) << "nothing to write";
  }
}

TEST_F(CsvImportTest, WhatCountsAsTheSameItem) {
  struct Case {
    const char* name;
    const char* row;
    bool duplicate;
  };
  // The vault holds the login ("Почта", "ivan", "https://mail.example") and the note
  // ("Дом", "код 1234").
  const Case cases[] = {
      {"same login, other password", "Почта,ivan,https://mail.example,other,", true},
      {"same login, other notes", "Почта,ivan,https://mail.example,p,new notes", true},
      {"other user", "Почта,petr,https://mail.example,p,", false},
      {"other address", "Почта,ivan,https://mail.example/x,p,", false},
      {"title in other case", "почта,ivan,https://mail.example,p,", false},
      {"same note", "Дом,,,,код 1234", true},
      {"note with other text", "Дом,,,,код 5678", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Vault v(dir / "vault.json");
    v.create(kPassword);
    Item mail = login("Почта");
    mail["user"] = "ivan";
    mail["url"] = "https://mail.example";
    v.save(mail);
    v.save(Item{{"t", "note"}, {"title", "Дом"}, {"notes", "код 1234"}});
    const CsvImport report = v.importCSV(std::string("name,username,url,password,notes\n") + c.row);
    EXPECT_EQ(report.duplicates, c.duplicate ? 1 : 0);
    EXPECT_EQ(report.imported(), c.duplicate ? 0 : 1);
  }
}

TEST_F(CsvImportTest, TrashedItemsAndRowsOfOneFileAreNotDuplicates) {
  Vault& v = created();
  Item thrown = login("Почта");
  thrown["trashed"] = 1700000000000;
  v.save(thrown);
  const CsvImport report = v.importCSV("name,password\nПочта,p@ss\nПочта,p@ss\n");
  EXPECT_EQ(report.logins, 2) << "a trashed item does not count, nor an earlier row of the file";
  EXPECT_EQ(report.duplicates, 0);
  EXPECT_EQ(v.importCSV("name,password\nПочта,p@ss\n").duplicates, 1);
}

TEST_F(CsvImportTest, ReportAsTheBridgeSendsIt) {
  Vault& v = created();
  const CsvImport report = v.importCSV("name,password,username\na,1,\n,,\nb,,\n");
  EXPECT_EQ(
      json::serialize(report.toJson()),
      R"({"imported":1,"logins":1,"notes":0,"codes":0,"duplicates":0,)"
      R"("skipped":[{"row":3,"reason":"нет ни пароля, ни имени пользователя"}],"warnings":[]})");
}

TEST(IsoMillis, Times) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> millis;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2023-01-15T08:30:00Z", 1673771400000},
      {"2023-01-15T08:30:00", 1673771400000},
      {"2023-01-15T08:30:00.250Z", 1673771400250},
      {"2023-01-15T10:30:00+02:00", 1673771400000},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2023-01-15", std::nullopt},
      {"2023-01-15T25:00:00Z", std::nullopt},
      {"2023-01-15T08:30:00Zjunk", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(isoMillis(c.text), c.millis) << c.text;
}

}  // namespace
}  // namespace tainik

/*
 * Drives CSV text through Vault::importCSV and checks the returned report together with the items
 * the vault lists afterwards. Two sample exports come from importFixture, while the other tests
 * write their CSV inline, next to the result they expect. Report rows are flattened to text so
 * that row number, reason and order are compared at once; items are looked up by kind and title,
 * or compared whole as JSON. Several tests import the same text again, because recognising what
 * the vault already holds is part of the contract. The time parser is checked last, directly and
 * without a vault.
 */
#include "vault/csv_import.hpp"

#include <gtest/gtest.h>

#include "vault/import_test_files.hpp"
#include "vault/vault_test_support.hpp"

namespace tainik {
namespace {

// The item whose title is `title`, or an empty object.
Item titled(const std::vector<Item>& items, std::string_view kind, std::string_view title) {
  // The kind has to match as well as the title: a login and the one-time-code item made from it
  // share a title, as "GitLab" does below, and the first match wins.
  for (const Item& item : items) {
    if (stringMember(item, "t") == kind && stringMember(item, "title") == title) return item;
  }
  // This failure does not stop the test by itself. The caller gets an empty object, and its first
  // .at() then throws, which ends the test with the missing title already on record.
  ADD_FAILURE() << "no " << kind << " titled " << title;
  return {};
}

// One line per row, "5: reason", in report order, so a single string comparison catches a missing,
// extra, reordered or misnumbered row. An empty list gives an empty string.
std::string rowsText(const std::vector<CsvImport::Row>& rows) {
  std::string out;
  for (const auto& r : rows) out += std::to_string(r.row) + ": " + r.reason + "\n";
  return out;
}

using CsvImportTest = VaultTest;

// What the exports of the two managers bring in, row by row.
TEST_F(CsvImportTest, ExportsOfOtherManagers) {
  // The texts are in the form rowsText gives. The header is row 1, so a file's first data row is
  // 2, and a warning under 1 speaks of a whole column.
  struct Expected {
    const char* file;
    std::int64_t logins, notes, codes;
    std::string skipped, warnings;
  };
  const Expected cases[] = {
      {"keepassxc.csv", 4, 1, 2, "5: нет ни пароля, ни имени пользователя\n",
       "1: колонка «Icon» не переносится: у записей Тайника нет номеров значков\n"
       "6: время «Created» не распознано, записано время импорта\n"
       "7: одноразовый код не распознан, он сохранён в заметках\n"},
      {"bitwarden.csv", 3, 2, 2,
       "6: тип «card» не переносится: Тайник хранит логины, заметки и коды\n7: пустая заметка\n",
       ""},
  };
  Vault& v = created();
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.file);
    // Both files go into the same vault, so growth is measured from the size just before each
    // import. The second file's zero duplicates also shows that none of its items is taken for one
    // from the first.
    const std::size_t before = v.list().size();
    const CsvImport report = v.importCSV(importFixture(c.file));
    EXPECT_EQ(report.logins, c.logins);
    EXPECT_EQ(report.notes, c.notes);
    EXPECT_EQ(report.codes, c.codes);
    EXPECT_EQ(report.duplicates, 0);
    EXPECT_EQ(rowsText(report.skipped), c.skipped);
    EXPECT_EQ(rowsText(report.warnings), c.warnings);
    // Codes are items of their own but are not part of imported(), so they are added here: 4 + 1 +
    // 2 = 7 new items for the first file and 3 + 2 + 2 = 7 for the second.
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
  // 2023-01-15T08:30:00Z in milliseconds; the IsoMillis cases at the end hold the same pair.
  EXPECT_EQ(mail.at("created"), 1673771400000);
  EXPECT_FALSE(mail.contains("folder")) << "an entry of the root group is in no folder";
  const Item gitlab = titled(items, "login", "GitLab");
  EXPECT_EQ(gitlab.at("folder"), "Работа");
  EXPECT_FALSE(gitlab.contains("totp")) << "the code is an item of its own";
  const Item gitlabCode = titled(items, "totp", "GitLab");
  EXPECT_EQ(gitlabCode.at("folder"), "Работа");
  EXPECT_EQ(gitlabCode.at("secret"), "JBFHX9CSUMMI2IFV");
  EXPECT_EQ(gitlabCode.at("issuer"), "GitLab");
  EXPECT_EQ(gitlabCode.at("account"), "ivan@work");
  EXPECT_EQ(gitlabCode.at("digits"), 8);
  EXPECT_EQ(gitlabCode.at("period"), 60);
  // The parser puts a quote character into a field only for a doubled quote inside a quoted
  // stretch, so this text also checks that unescaping. The row is a note because it has text but
  // no password, user name or code.
  EXPECT_EQ(titled(items, "note", "Банк").at("notes"), "Кодовое слово: \"ёжик\"");
  const Item gate = titled(items, "login", "Шлюз");
  // Only the part up to the first slash, the root group, is dropped; the deeper path stays whole.
  EXPECT_EQ(gate.at("folder"), "Старое/VPN");
  // A comma or line break inside quotes is text, not a delimiter. If quoting were lost, this
  // password would be cut at "vpn" and the later columns would shift.
  EXPECT_EQ(gate.at("pass"), "vpn,pass");
  EXPECT_EQ(gate.at("notes"), "первая строка\nвторая, с запятой");
  // An unreadable time is not taken (and the report says so): the item was made now.
  EXPECT_GT(gate.at("created").as_int64(), 1673771400000) << "an unreadable time is left out";
  const Item gateCode = titled(items, "totp", "Шлюз");
  EXPECT_EQ(gateCode.at("secret"), "GEZDGNBVGY3TQOJQ");
  EXPECT_EQ(gateCode.at("issuer"), "Шлюз");
  EXPECT_EQ(gateCode.at("account"), "anna");
  // The text is neither an otpauth link nor Base32, since "=" and "&" are not allowed in a bare
  // secret. readCode therefore puts it in the notes behind a prefix and makes no code item.
  EXPECT_EQ(titled(items, "login", "Ключ").at("notes"), "Одноразовый код: key=JBSWY3DP&step=30");

  // Bitwarden: the folder is the folder, `favorite` the star, note rows notes.
  const Item twitter = titled(items, "login", "Twitter");
  EXPECT_EQ(twitter.at("folder"), "Социальные");
  EXPECT_EQ(twitter.at("fav"), true);
  EXPECT_EQ(twitter.at("user"), "me@example.org");
  // An item that is not a favourite has no `fav` member at all, rather than one set to false.
  EXPECT_FALSE(titled(items, "login", "Steam").contains("fav"));
  EXPECT_EQ(titled(items, "login", "Steam").at("notes"), "");
  const Item steam = titled(items, "totp", "Steam");
  EXPECT_EQ(steam.at("encoder"), "steam") << "Steam's codes";
  EXPECT_EQ(steam.at("secret"), "ABCDEFGH");
  EXPECT_EQ(steam.at("account"), "gamer");
  const Item passport = titled(items, "note", "Паспорт");
  EXPECT_EQ(passport.at("notes"), "Серия 1234");
  // customFields splits a line at its first ": ". Comparing the serialized text also fixes the
  // member order: name, value, hidden.
  EXPECT_EQ(json::serialize(passport.at("fields")),
            R"([{"name":"Выдан","value":"ОВД","hidden":false}])")
      << "custom fields are fields";
  // A note gets no user, pass or url member, not even an empty one.
  EXPECT_FALSE(passport.contains("pass"));
  const Item jira = titled(items, "login", "Jira");
  EXPECT_EQ(jira.at("folder"), "Работа");
  EXPECT_EQ(jira.at("url"), "https://jira.example.com");
  EXPECT_EQ(jira.at("notes"), "заметка");
  // The address cell is split at commas only when the header has Bitwarden's type column: the part
  // before the first comma is `url`, the rest go to `urls`. Elsewhere a comma stays part of the
  // address.
  EXPECT_EQ(json::serialize(jira.at("urls")), R"(["https://jira2.example.com"])");
  EXPECT_EQ(titled(items, "totp", "Jira").at("secret"), "JBFHX9CSUMMI2IFV");
  const Item wifi = titled(items, "note", "Wi-Fi дома");
  EXPECT_EQ(wifi.at("fav"), true);
  EXPECT_EQ(wifi.at("notes"), "сеть: home\nпароль: 12345678");
}

// Importing the same file twice must leave the vault as the first import left it, both in memory
// and on disk.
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
    // Duplicates are counted in rows, not items: a login with a code counts once, and its code is
    // not added again. Hence the comparison with imported() and not with the growth of the list.
    EXPECT_EQ(again.duplicates, first.imported());
    // map decides on skipping from the row alone, without looking at the vault, so the reasons
    // cannot change between imports.
    EXPECT_EQ(rowsText(again.skipped), rowsText(first.skipped)) << "skipped for the same reasons";
    EXPECT_EQ(v.list().size(), count);
    EXPECT_EQ(onDisk(), written) << "nothing to write";
  }
}

TEST_F(CsvImportTest, WhatCountsAsTheSameItem) {
  // Each `row` goes under the header name,username,url,password,notes used below. The expected
  // answers follow duplicateKey: title, user and address for a login, title and text for a note. A
  // login's password and notes are not in the key, so changing them still gives a duplicate.
  // "Дом,,,,код 1234" has neither user nor password and so reads as a note.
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
    // A fresh vault for each case: a row that is not a duplicate gets added, and would otherwise
    // be there for the cases after it.
    TempDir dir;
    Vault v(dir / "vault.json");
    v.create(kPassword);
    Item mail = login("Почта");
    mail["user"] = "ivan";
    mail["url"] = "https://mail.example";
    // The items are saved directly and not imported, so the key has to agree between an item made
    // by hand and one made from a row.
    v.save(mail);
    v.save(Item{{"t", "note"}, {"title", "Дом"}, {"notes", "код 1234"}});
    const CsvImport report = v.importCSV(std::string("name,username,url,password,notes\n") + c.row);
    // A row lands in exactly one of the two counts.
    EXPECT_EQ(report.duplicates, c.duplicate ? 1 : 0);
    EXPECT_EQ(report.imported(), c.duplicate ? 0 : 1);
  }
}

TEST_F(CsvImportTest, TrashedItemsAndRowsOfOneFileAreNotDuplicates) {
  Vault& v = created();
  Item thrown = login("Почта");
  // duplicateKey looks only at whether `trashed` is present, not at its value, so any time would
  // do here.
  thrown["trashed"] = 1700000000000;
  v.save(thrown);
  // Both rows give the same key, yet both must come in: rows are matched against what the vault
  // held before this import, so a file with two equal entries loses neither.
  const CsvImport report = v.importCSV("name,password\nПочта,p@ss\nПочта,p@ss\n");
  EXPECT_EQ(report.logins, 2) << "a trashed item does not count, nor an earlier row of the file";
  EXPECT_EQ(report.duplicates, 0);
  // By now the vault holds live items with this key, so the same row is a duplicate.
  EXPECT_EQ(v.importCSV("name,password\nПочта,p@ss\n").duplicates, 1);
}

TEST_F(CsvImportTest, ReportAsTheBridgeSendsIt) {
  Vault& v = created();
  // A password alone is enough to make "a" a login, while "b" has nothing but a title and is
  // skipped. The row of empty fields never leaves the parser, so it gets no entry in the report.
  const CsvImport report = v.importCSV("name,password,username\na,1,\n,,\nb,,\n");
  // Comparing serialized text fixes the member order and shows that zero counts and empty lists
  // are still written. `folders` and `files` are absent because they belong to a database's import
  // only.
  EXPECT_EQ(
      json::serialize(report.toJson()),
      R"({"imported":1,"logins":1,"notes":0,"codes":0,"duplicates":0,)"
      R"("skipped":[{"row":3,"reason":"нет ни пароля, ни имени пользователя"}],"warnings":[]})");
}

// Every value of a row lands in its items, or the report says why not. Items are compared whole
// (without their id and stamp; `created` only where the case names it; a `trashed` time as true).
TEST_F(CsvImportTest, EveryValueLandsOrIsReported) {
  // `items` lists a login just before the code made from its row. Values derived on the way are
  // written out: a login without a title takes its address, as in the Firefox case, and a column
  // with an empty header is named by its position counted from 1, so index 11 becomes "Колонка
  // 12". Empty cells of unknown columns make no field.
  struct Case {
    const char* name;
    std::string csv;
    const char* items;  // JSON list, in the order the vault lists them
    std::string warnings;
  };
  // Ends with a line break so that a case can append its rows directly.
  const std::string kKeePassXC =
      R"("Group","Title","Username","Password","URL","Notes","TOTP","Icon","Last Modified","Created")"
      "\n";
  // Comes from the header alone, once per file, so every case that uses the header above expects
  // it whatever its rows hold.
  const std::string kIcon =
      "1: колонка «Icon» не переносится: у записей Тайника нет номеров значков\n";
  // The bin counts only directly below the root group. "Root/Корзина/Работа" loses "Root", then
  // its top part "Корзина" matches the bin, leaving the folder "Работа" and a `trashed` time. In
  // "Root/Работа/Корзина" the top part is "Работа", so the login stays live in "Работа/Корзина". A
  // Steam link gets 5 digits even when it says 6, because codeFrom overwrites the parsed value.
  const Case cases[] = {
      {"KeePassXC's Steam code, as its export writes it",
       kKeePassXC +
           R"("Root","Steam","gamer","pw","","","otpauth://totp/Steam:gamer?secret=JBSWY3DPEHPK3PXP&period=30&digits=5&issuer=Steam&encoder=steam","0","2020-02-02T03:04:05Z","2020-01-02T03:04:05Z")",
       R"([{"t":"login","title":"Steam","user":"gamer","pass":"pw","url":"","notes":"","created":1577934245000,"modified":1580612645000},
           {"secret":"JBFHX9CSUMMI2IFV","digits":5,"period":30,"algo":"SHA1","t":"totp","issuer":"Steam","account":"gamer","encoder":"steam","title":"Steam","created":1577934245000,"modified":1580612645000}])",
       kIcon},
      {"KeePassXC's Steam code from older settings, written with six digits",
       kKeePassXC +
           R"("Root","Old","u","","","","otpauth://totp/Old:u?secret=JBSWY3DPEHPK3PXP&period=30&digits=6&issuer=Old&encoder=steam","0","","")",
       R"([{"t":"login","title":"Old","user":"u","pass":"","url":"","notes":""},
           {"secret":"JBFHX9CSUMMI2IFV","digits":5,"period":30,"algo":"SHA1","t":"totp","issuer":"Old","account":"u","encoder":"steam","title":"Old"}])",
       kIcon},
      {"KeePassXC's recycle bin goes to the trash, in English and Russian",
       kKeePassXC +
           R"("Root/Recycle Bin","Gone","","x","","","","0","","")"
           "\n" +
           R"("Root/Корзина/Работа","Ушёл","","y","","","otpauth://totp/a?secret=JBSWY3DP","0","","")"
           "\n" +
           R"("Root/Работа/Корзина","Живой","","z","","","","0","","")",
       R"([{"t":"login","title":"Gone","user":"","pass":"x","url":"","notes":"","trashed":true},
           {"t":"login","title":"Ушёл","user":"","pass":"y","url":"","notes":"","folder":"Работа","trashed":true},
           {"secret":"JBSWY3DP","digits":6,"period":30,"algo":"SHA1","t":"totp","issuer":"Ушёл","account":"a","title":"Ушёл","folder":"Работа","trashed":true},
           {"t":"login","title":"Живой","user":"","pass":"z","url":"","notes":"","folder":"Работа/Корзина"}])",
       kIcon},
      {"an unreadable time is reported",
       kKeePassXC + R"("Root","A","u","p","","","","0","вчера","2020-01-02T03:04:05Z")",
       R"([{"t":"login","title":"A","user":"u","pass":"p","url":"","notes":"","created":1577934245000}])",
       kIcon + "2: время «Last Modified» не распознано, записано время импорта\n"},
      {"Bitwarden's organisation export: collections are the folder",
       "collections,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_"
       "totp\n"
       "Отдел/Сервера,login,A,,,0,,u,p,\n"
       "\"Общие,Отдел\",login,B,,,1,,u,q,\n",
       R"([{"t":"login","title":"A","user":"u","pass":"p","url":"","notes":"","folder":"Отдел/Сервера"},
           {"t":"login","title":"B","user":"u","pass":"q","url":"","notes":"","folder":"Общие",
            "fields":[{"name":"Коллекции","value":"Общие,Отдел","hidden":false}]}])",
       "3: повторный запрос мастер-пароля не переносится: в Тайнике запись открыта, пока открыто "
       "хранилище\n"},
      {"Safari's OTPAuth is the login's own code",
       "Title,URL,Username,Password,Notes,OTPAuth\n"
       "Почта,https://mail.example,ivan,p,,otpauth://totp/"
       "Mail:ivan?secret=JBFHX9CSUMMI2IFV&digits=8\n"
       "Банк,https://bank.example,ivan,p,,не код\n",
       R"([{"t":"login","title":"Почта","user":"ivan","pass":"p","url":"https://mail.example","notes":"",
            "otp":"otpauth://totp/Mail:ivan?secret=JBFHX9CSUMMI2IFV&issuer=Mail&digits=8&period=30&algorithm=SHA1"},
           {"t":"login","title":"Банк","user":"ivan","pass":"p","url":"https://bank.example","notes":"Одноразовый код: не код"}])",
       "3: одноразовый код не распознан, он сохранён в заметках\n"},
      {"Dashlane's otpUrl, and its other columns as fields",
       "username,username2,username3,title,password,note,url,category,otpUrl\n"
       "ivan,ivan2,,Почта,p,,mail.example,Личное,otpauth://totp/Mail?secret=JBSWY3DP\n",
       R"([{"t":"login","title":"Почта","user":"ivan","pass":"p","url":"mail.example","notes":"",
            "otp":"otpauth://totp/%D0%9F%D0%BE%D1%87%D1%82%D0%B0:Mail?secret=JBSWY3DP&issuer=%D0%9F%D0%BE%D1%87%D1%82%D0%B0&digits=6&period=30&algorithm=SHA1",
            "fields":[{"name":"username2","value":"ivan2","hidden":false},{"name":"category","value":"Личное","hidden":false}]}])",
       ""},
      {"1Password's columns that mean nothing here are fields, a secret one masked",
       "Title,Url,Username,Password,OTPAuth,Favorite,Archived,Tags,Notes,Secret Key,Account Key,\n"
       "1Password,https://my.1password.com,me,p,,false,false,важное,,A3-XXXX,K-1,лишнее\n"
       "Адрес,,,,,,,,дом,,,\"ул. Ленина, 1\"\n",
       R"([{"t":"login","title":"1Password","user":"me","pass":"p","url":"https://my.1password.com","notes":"",
            "fields":[{"name":"Archived","value":"false","hidden":false},{"name":"Tags","value":"важное","hidden":false},
                      {"name":"Secret Key","value":"A3-XXXX","hidden":true},{"name":"Account Key","value":"K-1","hidden":true},
                      {"name":"Колонка 12","value":"лишнее","hidden":false}]},
           {"t":"note","title":"Адрес","notes":"дом","fields":[{"name":"Колонка 12","value":"ул. Ленина, 1","hidden":false}]}])",
       ""},
      {"Firefox's times are the item's times",
       "url,username,password,httpRealm,formActionOrigin,guid,timeCreated,timeLastUsed,"
       "timePasswordChanged\n"
       "https://a.example,u,p,,https://a.example,{x},1577934245000,1600000000000,1580612645000\n",
       R"([{"t":"login","title":"https://a.example","user":"u","pass":"p","url":"https://a.example","notes":"",
            "created":1577934245000,"modified":1580612645000,
            "fields":[{"name":"formActionOrigin","value":"https://a.example","hidden":false},{"name":"guid","value":"{x}","hidden":false},
                      {"name":"timeLastUsed","value":"1600000000000","hidden":false}]}])",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Vault v(dir / "vault.json");
    v.create(kPassword);
    // Taken before the import, as the lower bound for the `trashed` times that map stamps with
    // Vault::now().
    const std::int64_t start = Vault::now();
    const CsvImport report = v.importCSV(c.csv);
    EXPECT_EQ(rowsText(report.skipped), "");
    EXPECT_EQ(rowsText(report.warnings), c.warnings);
    const json::array expected = json::parse(c.items).as_array();
    const std::vector<Item> items = v.list();
    // Fatal on purpose: the loop indexes `expected` by the position in `items`, and a longer list
    // would run past its end.
    ASSERT_EQ(items.size(), expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      Item got = items[i];
      // map writes none of these three members, so the expected JSON leaves them out.
      got.erase("id");
      got.erase("updated");
      got.erase("coll");
      const json::object& want = expected[i].as_object();
      // Dropped only when the case does not name it. Other members stay, so an unexpected
      // `modified` or `trashed` still fails the comparison.
      if (!want.contains("created")) got.erase("created");
      if (const json::value* trashed = got.if_contains("trashed")) {
        EXPECT_GE(trashed->as_int64(), start) << "thrown away now, not long ago";
        // The time differs from run to run; once its bound is checked, a fixed value lets the
        // whole item be compared.
        got["trashed"] = true;
      }
      // Object equality ignores member order but not extra members, so this catches a value that
      // landed where it should not as well as one that was lost.
      EXPECT_EQ(json::value(got), json::value(want)) << json::serialize(got);
    }
    // Holds for rows from the recycle bin too: the key records only that an item is in the trash,
    // so the differing times do not matter.
    EXPECT_EQ(v.importCSV(c.csv).imported(), 0) << "a second import adds nothing";
  }
}

TEST(IsoMillis, Times) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> millis;
  };
  // With an offset, 10:30 at +02:00 is 120 minutes east, so 7200 seconds come off and the result
  // equals 08:30Z; no suffix also means UTC. The fraction .250 adds 2*100 + 5*10 + 0*1 = 250. 29
  // February passes in 2024 and fails the calendar check in 2023. A date alone is shorter than the
  // 19 characters required, and text left over after the Z is refused.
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
  // The optionals are compared as such, so the epoch's valid 0 is not confused with no result.
  for (const Case& c : cases) EXPECT_EQ(isoMillis(c.text), c.millis) << c.text;
}

}  // namespace
}  // namespace tainik

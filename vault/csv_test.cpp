/*
 * Checks how CSV text becomes vault logins and how logins go back out as CSV. The first tests
 * drive the parser alone, through parseCSV and through a reader that fills one row at a time. The
 * rest run a vault over a real file: items saved in it are exported, text is imported, and the
 * result is compared both in the listed items and in what the disk holds. Exporting gives a bare
 * header when there is nothing to write, while importing real rows needs an unlocked vault.
 */
#include "vault/csv.hpp"

#include <gtest/gtest.h>

#include "vault/vault_test_support.hpp"

namespace tainik {
namespace {

TEST(ParseCsv, Quirks) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<CsvRow> rows;
  };
  // Rows of commas alone vanish like blank lines, yet ",x," keeps its two empty fields because one
  // field has text. A carriage return counts as part of the line ending just before a line feed;
  // alone it stays in the field.
  const Case cases[] = {
      {"plain", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"quoted comma, line feed and doubled quote", "\"a,b\nc\"\"d\"", {{"a,b\nc\"d"}}},
      {"quote in the middle of a field", "a\"b\"c", {{"abc"}}},
      {"windows line endings", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"lone carriage return is text", "a\rb,c", {{"a\rb", "c"}}},
      {"blank and comma-only lines vanish", "\n\na,b\n,,,\n\nc\n", {{"a", "b"}, {"c"}}},
      {"empty fields kept inside a row", ",x,", {{"", "x", ""}}},
      {"unterminated quote runs to the end", "a,\"b,c\nd", {{"a", "b,c\nd"}}},
      {"fields are not trimmed", " a , b ", {{" a ", " b "}}},
      {"byte-order mark dropped", "\xEF\xBB\xBFpassword\nx", {{"password"}, {"x"}}},
      {"only a mark", "\xEF\xBB\xBF", {}},
      {"nothing", "", {}},
      {"non-ASCII text", "пароль,ключ", {{"пароль", "ключ"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseCSV(c.text), c.rows) << c.name;
}

// A row read into the fields of a longer one keeps none of its fields.
TEST(ParseCsv, ReaderReusesTheRow) {
  // The rows shrink from three fields to two to one, so anything left over from a longer row would
  // show up in a later one.
  CsvReader reader("a,b,c\n\nlonger field,\"x\"\"y\"\nd");
  CsvRow row;
  std::vector<CsvRow> rows;
  while (reader.next(row)) rows.push_back(row);
  EXPECT_EQ(rows, (std::vector<CsvRow>{{"a", "b", "c"}, {"longer field", "x\"y"}, {"d"}}));
  // Asking again after the end still gives false.
  EXPECT_FALSE(reader.next(row));
}

using CsvTest = VaultTest;

TEST_F(CsvTest, ExportThenImportGivesTheSameLogins) {
  Vault& v = created();
  // Quotes in the title, a comma and a line feed in the password: each would break the row unless
  // quoted.
  Item item = login("Почта \"личная\"", "pa,ss\nword");
  item["url"] = "https://mail.example";
  item["user"] = "me";
  item["notes"] = "line one\nline two";
  const std::string id = v.save(item);
  Item numeric = login("numeric");
  // A number instead of a string: it is exported as an empty field, not as 1234.
  numeric["pass"] = 1234;
  v.save(numeric);
  Item note;
  note["t"] = "note";
  note["title"] = "not exported";
  v.save(note);

  const SecretString csv = v.exportCSV();
  // The header is bare, while each field below it is quoted, even an empty one, and inner quotes
  // are doubled. The note item gives no row.
  EXPECT_EQ(csv,
            "name,url,username,password,note\n"
            "\"Почта \"\"личная\"\"\",\"https://mail.example\",\"me\",\"pa,ss\nword\","
            "\"line one\nline two\"\n"
            "\"numeric\",\"\",\"\",\"\",\"\"\n");

  v.deleteItem(id);  // else the import would recognise it as already there
  EXPECT_EQ(v.importCSV(csv).logins, 1) << "the numeric login has no password nor user: skipped";
  const Item back = v.list().back();
  for (const char* key : {"title", "url", "user", "pass", "notes"}) {
    EXPECT_EQ(back.at(key), item.at(key)) << key;
  }
  EXPECT_EQ(back.at("t"), "login");
  EXPECT_EQ(onDisk(), v.stored());
}

TEST_F(CsvTest, ColumnsAreFoundByTheirAliases) {
  Vault& v = created();
  // The header holds two candidates for the title and two for the password, placed so that the
  // losing one comes first. Of the five rows below, the first, second and fourth are imported.
  const std::string text =
      "Title,URL,Username,Login_Password,Password,Name,Extra\n"
      "t1,https://a.example,alice,wrong,right,n1,x\n"
      ",https://b.example,bob,,,,\n"  // user only: imported with an empty password
      "t3,,,,,,\n"                    // neither password nor user: skipped
      ",https://c.example,,,pw,,\n"   // no name: the URL is the title
      "short\n";                      // too short: every column empty, skipped
  EXPECT_EQ(v.importCSV(text).logins, 3);
  const auto items = v.list();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].at("title"), "n1") << "name wins over title wherever it stands";
  EXPECT_EQ(items[0].at("pass"), "right") << "password wins over login_password";
  EXPECT_EQ(items[0].at("user"), "alice");
  EXPECT_EQ(items[0].at("url"), "https://a.example");
  // The Extra column is no alias for notes, so its "x" is not taken.
  EXPECT_EQ(items[0].at("notes"), "");
  EXPECT_EQ(items[1].at("user"), "bob");
  EXPECT_EQ(items[1].at("pass"), "");
  EXPECT_EQ(items[2].at("title"), "https://c.example");

  // Exports of other managers.
  EXPECT_EQ(v.importCSV("folder,login_uri,login_username,login_password,name\n"
                        "f,https://d.example,dan,pw,D\n")
                .logins,
            1);
  // With no plain password column, login_password serves as the password, and the folder column is
  // carried over to the item.
  EXPECT_EQ(v.list().back().at("title"), "D");
  EXPECT_EQ(v.list().back().at("folder"), "f");
}

TEST_F(CsvTest, ImportRefusals) {
  // Blank and comma-only lines give no rows, so this text counts as empty although it has
  // characters.
  EXPECT_EQ(errorOf([&] { vault_.importCSV("\n,,\n"); }), "Пустой файл");
  // Fields are not trimmed, so the header cell is " password" with its space and does not match.
  EXPECT_EQ(errorOf([&] { vault_.importCSV("name, password\nx,y\n"); }),
            "Не нашёл колонку password");
  EXPECT_EQ(vault_.importCSV("password\n").imported(), 0) << "only a header, even while locked";
  // One data row is enough to need the key, unlike the header alone above.
  EXPECT_EQ(errorOf([&] { vault_.importCSV("password\nx\n"); }), "Хранилище закрыто");
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(CsvTest, ImportWritesOnce) {
  Vault& v = created();
  // The second import repeats a,1 and brings c,3, so it counts 1 and the total becomes 2 + 1 = 3.
  EXPECT_EQ(v.importCSV("password,username\na,1\nb,2\n").logins, 2);
  EXPECT_EQ(onDisk().entries.size(), 2u);
  EXPECT_EQ(v.importCSV("password,username\na,1\nc,3\n").logins, 1);
  EXPECT_EQ(v.list().size(), 3u) << "the row already there is not brought in twice";
  EXPECT_EQ(onDisk().entries.size(), 3u);
}

TEST_F(CsvTest, ExportOfALockedOrLoginFreeVaultIsTheHeaderAlone) {
  EXPECT_EQ(vault_.exportCSV(), "name,url,username,password,note\n");
  Vault& v = created();
  Item note;
  note["t"] = "note";
  v.save(note);
  EXPECT_EQ(v.exportCSV(), "name,url,username,password,note\n");
  // A login is saved before locking, so the empty export that follows is due to the lock and not
  // to a lack of logins.
  v.save(login("a"));
  v.lock();
  EXPECT_EQ(v.exportCSV(), "name,url,username,password,note\n");
}

}  // namespace
}  // namespace tainik

/*
 * Checks folders, which are paths with "/" between names, kept as a key in each item. Plain
 * functions validate, compare, move and tidy paths; the vault's methods then use such paths to
 * move items and to rename or trash whole folders. Folders made by hand, which may hold no items,
 * live in one sealed record apart from the items. The tests compare the listed items, the made
 * folders and the number of writes, since a change must reach the file in one write or not happen
 * at all.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/memory/memory_file_system.hpp"
#include "vault/item_shape.hpp"
#include "vault/vault_test_support.hpp"

namespace tainik {
namespace {

// The vault is created in the constructor and stays unlocked, so tests save at once.
class FoldersTest : public ::testing::Test {
 protected:
  FoldersTest() { vault.create(kPassword); }

  std::string saveIn(const std::string& title, const std::string& folder) {
    Item item = login(title);
    // An empty folder leaves the key out, so such an item stands at the top level and prints as
    // "title@".
    if (!folder.empty()) item["folder"] = folder;
    return vault.save(item);
  }
  // Each listed item as "title@folder", in list order.
  std::vector<std::string> placed() const {
    std::vector<std::string> out;
    for (const Item& i : vault.list()) {
      out.push_back(std::string(stringMember(i, "title").value_or("")) + "@" +
                    std::string(folderOf(i)) + (i.contains("trashed") ? " (trash)" : ""));
    }
    return out;
  }
  // Counts file creations by the vault. Creating the vault and saving in a test add to it too, so
  // tests compare it with a value taken just before the step.
  std::size_t writes() const { return files.calls(MemoryFileSystem::Op::kCreate); }

  // Declared before the vault, which is constructed from it.
  MemoryFileSystem files;
  Vault vault{"/data/vault.json", files};
};

TEST(FolderPaths, WhatIsAPath) {
  // A null problem marks a valid path. The limit is inclusive: 1000 letters pass and 1001 do not.
  const std::pair<std::string, const char*> cases[] = {
      {"", nullptr},
      {"Работа", nullptr},
      {"Работа/Серверы", nullptr},
      {"a b/c", nullptr},
      {"/Работа", "Путь папки не может начинаться или заканчиваться знаком «/»"},
      {"Работа/", "Путь папки не может начинаться или заканчиваться знаком «/»"},
      {"Работа//Серверы", "В пути папки есть пустое имя"},
      {"Работа/ /Серверы", "В пути папки есть пустое имя"},
      {std::string(1000, 'a'), nullptr},
      {std::string(1001, 'a'), "Путь папки длиннее 1000 символов"},
  };
  for (const auto& [path, problem] : cases) {
    const auto found = folderProblem(path);
    // Both sides turn "no problem" into "ok", so a null pointer is not compared as a string. Only
    // the first bytes of the path are printed, since some are a thousand letters long.
    EXPECT_EQ(found.value_or("ok"), problem ? problem : "ok") << path.substr(0, 20);
  }
  // 1000 Russian letters are 2000 bytes and still a path: the user counts letters.
  std::string russian;
  for (int i = 0; i < 1000; ++i) russian += "я";
  EXPECT_FALSE(folderProblem(russian));

  EXPECT_TRUE(inFolder("A/B", "A"));
  EXPECT_TRUE(inFolder("A", "A"));
  // Sharing first letters is not enough: a path is inside a folder when it equals it or continues
  // with "/".
  EXPECT_FALSE(inFolder("AB", "A"));
  EXPECT_EQ(movedFolder("A/B/C", "A/B", "X"), "X/C");
  // Spaces around each name are cut and empty names dropped, so input of separators and spaces
  // alone ends as the empty path.
  EXPECT_EQ(tidyFolder(" Работа / Серверы//"), "Работа/Серверы");
  EXPECT_EQ(tidyFolder("/ /"), "");
}

TEST_F(FoldersTest, ASaveWithAMalformedKeyIsRefusedWhole) {
  const std::string kept = saveIn("mail", "Почта");
  const Stored before = vault.stored();
  const std::size_t written = writes();
  const std::pair<const char*, const char*> cases[] = {
      {R"({"folder":"a//b"})", "В пути папки есть пустое имя"},
      {R"({"folder":7})", "Папка записи должна быть строкой"},
      {R"({"fields":{"name":"x"}})",
       "Дополнительные поля должны быть списком объектов с названием и значением"},
      {R"({"fields":["x"]})",
       "Дополнительные поля должны быть списком объектов с названием и значением"},
      {R"({"fields":[{"name":"PIN","value":1}]})",
       "Дополнительные поля должны быть списком объектов с названием и значением"},
      {R"({"fields":[{"name":"PIN","value":"1","hidden":"yes"}]})",
       "Дополнительные поля должны быть списком объектов с названием и значением"},
      {R"({"urls":["https://a.example",3]})", "Адреса сайта должны быть строками"},
      {R"({"otp":"https://example.org"})", "Одноразовый код логина: это не ссылка otpauth://totp"},
      {R"({"otp":"otpauth://totp/x?secret=189"})",
       "Одноразовый код логина: это не ссылка otpauth://totp"},
      {R"({"files":[{"id":"f","name":"a.txt"}]})", "Список вложенных файлов повреждён"},
  };
  // Each case reuses the id of the saved item, so a save that wrongly passed would overwrite it
  // and show in the comparisons after the loop.
  for (const auto& [keys, message] : cases) {
    Item item = login("changed");
    item["id"] = kept;
    // Kept in a named variable because the loop below walks an object inside it; looping over the
    // parse result directly could leave that object dangling.
    const json::value extra = json::parse(keys);
    for (const auto& [k, v] : extra.as_object()) item[k] = v;
    try {
      vault.save(item);
      ADD_FAILURE() << keys << " was saved";
    } catch (const VaultError& e) {
      EXPECT_EQ(e.message(), message) << keys;
    }
  }
  EXPECT_EQ(vault.stored(), before);
  EXPECT_EQ(writes(), written) << "nothing written";
  EXPECT_EQ(placed(), std::vector<std::string>{"mail@Почта"});

  Item good = login("good");
  // The second field has only a name: a missing value or hidden flag is accepted, while the wrong
  // types above are refused.
  good["fields"] = json::parse(R"([{"name":"PIN","value":"1234","hidden":true},{"name":"x"}])");
  good["urls"] = json::parse(R"(["https://b.example"])");
  good["otp"] = "otpauth://totp/Acme:me?secret=JBSWY3DP";
  EXPECT_NO_THROW(vault.save(good));
  good["otp"] = "steam://JBSWY3DP";
  EXPECT_NO_THROW(vault.save(good));
}

TEST_F(FoldersTest, MoveRenameAndDeleteEachWriteOnce) {
  const std::string a = saveIn("a", "Работа");
  const std::string b = saveIn("b", "Работа/Серверы");
  // Begins with the same letters as "Работа" but is another folder, so the rename below must not
  // count it.
  const std::string c = saveIn("c", "Работать");
  const std::string d = saveIn("d", "");
  vault.makeFolder("Работа/Пусто");

  std::size_t before = writes();
  // The unknown id is passed over without an error, and the count covers only the items that
  // moved.
  EXPECT_EQ(vault.moveItems({d, c, "no-such-id"}, "Дом"), 2u);
  EXPECT_EQ(vault.moveItems({d}, "Дом"), 0u) << "already there";
  // One more write covers both calls, so the move that changed nothing did not write.
  EXPECT_EQ(writes(), before + 1);
  EXPECT_THROW(vault.moveItems({a}, "/Дом"), VaultError);

  before = writes();
  // The count is of items, a and b; the made folder moves along without being counted.
  EXPECT_EQ(vault.renameFolder("Работа", "Офис/Работа"), 2u);
  EXPECT_EQ(writes(), before + 1) << "one write for its items and the made folders";
  EXPECT_EQ(placed(),
            (std::vector<std::string>{"a@Офис/Работа", "b@Офис/Работа/Серверы", "c@Дом", "d@Дом"}));
  EXPECT_EQ(vault.madeFolders(), std::vector<std::string>{"Офис/Работа/Пусто"});

  before = writes();
  EXPECT_EQ(vault.moveItems({c}, ""), 1u) << "to the top";
  // No item sits directly in "Офис"; both are found in folders below it. They keep their folder
  // and stay listed, marked as trashed.
  EXPECT_EQ(vault.trashFolder("Офис", 77), 2u);
  EXPECT_EQ(writes(), before + 2);
  EXPECT_EQ(placed(), (std::vector<std::string>{"a@Офис/Работа (trash)",
                                                "b@Офис/Работа/Серверы (trash)", "c@", "d@Дом"}));
  EXPECT_TRUE(vault.madeFolders().empty()) << "the empty folder below went with it";
  EXPECT_EQ(vault.stored().entries[0].dirty, true);
}

TEST_F(FoldersTest, MadeFoldersAreSealedKeptAndListedNowhere) {
  saveIn("a", "");
  vault.makeFolder("Пусто/Совсем");
  // Making the same folder twice is no error and leaves one entry, as the reopened vault shows.
  vault.makeFolder("Пусто/Совсем");
  EXPECT_THROW(vault.makeFolder(""), VaultError);
  EXPECT_THROW(vault.makeFolder("a//b"), VaultError);
  // The made folders share one entry with its own id and collection. It is stored and sent like
  // the others but left out of the list and the backup.
  const Entry& record = vault.stored().entries.back();
  EXPECT_EQ(record.id, Vault::kFoldersId);
  EXPECT_EQ(record.coll, Vault::kFoldersColl);
  EXPECT_TRUE(record.dirty) << "it syncs";
  EXPECT_EQ(record.blob.find("Пусто"), std::string::npos) << "sealed";
  EXPECT_EQ(vault.list().size(), 1u);
  EXPECT_EQ(vault.backupItems().size(), 1u);

  // A second vault reads the same file, so the folders it shows came through the sealed record and
  // not from memory.
  Vault again("/data/vault.json", files);
  again.unlock(kPassword);
  EXPECT_EQ(again.madeFolders(), std::vector<std::string>{"Пусто/Совсем"});
  EXPECT_EQ(again.list().size(), 1u);
  Item taken = login("x");
  taken["id"] = std::string(Vault::kFoldersId);
  EXPECT_THROW(again.save(taken), VaultError) << "no item takes the record's id";
}

TEST_F(FoldersTest, AFailedWriteTakesARenameBackWhole) {
  saveIn("a", "A");
  saveIn("b", "A/B");
  vault.makeFolder("A/C");
  const Stored before = vault.stored();
  // The write fails at file creation, after the rename has work to do on two items and a made
  // folder. All three must return to their old paths.
  files.fail(MemoryFileSystem::Op::kCreate, ENOSPC);
  EXPECT_THROW(vault.renameFolder("A", "Z"), VaultError);
  EXPECT_EQ(vault.stored(), before);
  EXPECT_EQ(placed(), (std::vector<std::string>{"a@A", "b@A/B"}));
  EXPECT_EQ(vault.madeFolders(), std::vector<std::string>{"A/C"});
}

// A title is split at " / " only when both sides have text: "Старое/VPN / Шлюз" becomes "Шлюз" in
// "Старое/VPN", where the slash without spaces stays part of the path. " / Ничего" and "Пусто / "
// lack a side and stay as they are.
TEST_F(FoldersTest, TitlePrefixesOfEarlierImportsBecomeFolders) {
  for (const char* title :
       {"Работа / GitLab", "Старое/VPN / Шлюз", "Просто", " / Ничего", "Пусто / "}) {
    vault.save(login(title));
  }
  // This item already has a folder, so its title is left alone despite the separator.
  saveIn("Дом / Уже", "Есть");
  const std::size_t before = writes();
  EXPECT_EQ(vault.foldersFromTitles(), 2u);
  EXPECT_EQ(writes(), before + 1);
  EXPECT_EQ(placed(), (std::vector<std::string>{"GitLab@Работа", "Шлюз@Старое/VPN", "Просто@",
                                                " / Ничего@", "Пусто / @", "Дом / Уже@Есть"}));
  // A second run finds nothing to split, so repeating the conversion is harmless.
  EXPECT_EQ(vault.foldersFromTitles(), 0u);
}

}  // namespace
}  // namespace tainik

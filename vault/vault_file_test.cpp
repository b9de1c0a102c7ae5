// The vault over a file system that fails: every change it cannot write is refused and taken
// back, and a file that does not read is reported, never written over.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "platform/memory/memory_file_system.hpp"
#include "vault/vault_test_support.hpp"
#include "vault/write_failure.hpp"

namespace tainik {
namespace {

using Op = MemoryFileSystem::Op;
const std::filesystem::path kFile = "/home/u/.local/share/tainik/vault.json";
const std::filesystem::path kBackup = "/home/u/.local/share/tainik/vault.json.bak";
constexpr const char* kNoSpace = "Не удалось сохранить хранилище: нет места на диске";

// The two codes for a full disk or quota share one sentence, the three for refused access share
// another, and EIO gets the bare sentence with no cause named.
TEST(WriteFailure, SaysWhatTheUserCanDo) {
  const std::pair<int, const char*> cases[] = {
      {ENOSPC, kNoSpace},
      {EDQUOT, kNoSpace},
      {EACCES, "Не удалось сохранить хранилище: нет доступа к папке"},
      {EPERM, "Не удалось сохранить хранилище: нет доступа к папке"},
      {EROFS, "Не удалось сохранить хранилище: нет доступа к папке"},
      {EIO, "Не удалось сохранить хранилище"},
  };
  for (const auto& [error, message] : cases) EXPECT_EQ(writeFailure(error).message(), message);
}

// What the user sees and what the file holds, to compare before and after.
struct Seen {
  bool exists;
  bool locked;
  std::vector<Item> items;
  Stored stored;
  std::optional<std::string> file;
  // Comparing member by member covers memory (items and the sealed document) and the file's bytes
  // together, so a change taken back in only one of them still fails a test.
  bool operator==(const Seen&) const = default;
};

class VaultFileTest : public ::testing::Test {
 protected:
  Seen seen(const Vault& v) const {
    return {v.exists(), v.locked(), v.list(), v.stored(), files.contents(kFile)};
  }
  // A vault with two items, written twice or more so that there is a backup.
  Vault& filled() {
    // Three writes: create, then one for each item. The file ends with two items and the backup
    // with only "first", which the restore test counts on.
    vault.create(kPassword);
    first = vault.save(login("first"));
    vault.save(login("second"));
    return vault;
  }

  MemoryFileSystem files;
  // Works on `files` directly, so `files` has to be declared before it and outlive it.
  Vault vault{kFile, files};
  std::string first;
};

// Each change runs twice on the same Vault object: once on a full disk, where nothing may move,
// and once with room. The second run would expose a key, entry or flag left over from the first.
TEST_F(VaultFileTest, EveryChangeThatCannotBeWrittenIsTakenBackAndWorksOnceThereIsRoom) {
  struct Case {
    const char* name;
    bool fresh;  // runs on a vault that does not exist yet
    std::function<void(Vault&, const std::string& first)> change;
  };
  const Case cases[] = {
      {"create", true, [](Vault& v, auto&) { v.create(kPassword); }},
      {"save new", false, [](Vault& v, auto&) { v.save(login("third")); }},
      {"save edit", false,
       [](Vault& v, const std::string& first) {
         Item edit = login("first, edited");
         edit["id"] = first;
         v.save(edit);
       }},
      {"delete", false, [](Vault& v, const std::string& first) { v.deleteItem(first); }},
      {"import", false, [](Vault& v, auto&) { v.importCSV("name,password\nx,1\ny,2\nz,3\n"); }},
      {"change password", false,
       [](Vault& v, auto&) { v.changePassword(kPassword, "another horse"); }},
      {"wipe", false, [](Vault& v, auto&) { v.clearLocal(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem disk;
    Vault v(kFile, disk);
    std::string id;
    if (!c.fresh) {
      v.create(kPassword);
      id = v.save(login("first"));
      v.save(login("second"));
    }
    const Seen before{v.exists(), v.locked(), v.list(), v.stored(), disk.contents(kFile)};
    // With capacity equal to what is used, not one more byte fits. Even the wipe fails, though its
    // document is smaller than the one it replaces.
    disk.setCapacity(disk.used());  // the disk is full
    EXPECT_EQ(errorOf([&] { c.change(v, id); }), kNoSpace);
    EXPECT_EQ((Seen{v.exists(), v.locked(), v.list(), v.stored(), disk.contents(kFile)}), before);

    disk.heal();
    c.change(v, id);
    const Seen after{v.exists(), v.locked(), v.list(), v.stored(), disk.contents(kFile)};
    EXPECT_NE(after, before);
    // Decoding the file must give back exactly the document in memory; the inequality above would
    // also hold for a change that never reached the disk.
    EXPECT_EQ(decodeStored(*disk.contents(kFile)), v.stored()) << "the change is on disk";
  }
}

TEST_F(VaultFileTest, AWipeLeavesNoFileThatHoldsTheItems) {
  const std::filesystem::path dir = kFile.parent_path();
  // Names close to those a wipe removes: another file, a longer name after "vault.json.", a
  // subfolder's file, and a matching name outside the vault's folder.
  const std::vector<std::filesystem::path> kept = {
      dir / "settings.json", dir / "vault.json.notes", dir / "favicons" / "bank.example.icon",
      "/home/u/vault.json.damaged-20260101-000000"};  // another folder's
  for (const auto& path : kept) files.put(path, "kept");
  filled();
  const std::vector<std::filesystem::path> gone = {
      kBackup, dir / "vault.json.damaged-20260101-000000",
      dir / "vault.json.damaged-20260101-000000-2", dir / "vault.json.damaged-20260101-000000.bak",
      dir / ".vault.json.Ab3dE9"};  // a write cut short
  for (const auto& path : gone) files.put(path, *files.contents(kFile));

  EXPECT_TRUE(vault.clearLocal().empty());
  // The wipe does not delete the vault's file but writes an empty document over it, without a
  // header, which is why exists() is false afterwards.
  EXPECT_EQ(files.contents(kFile), R"({"entries":[],"cursors":{}})");
  for (const auto& path : gone) EXPECT_FALSE(files.contents(path)) << path;
  for (const auto& path : kept) EXPECT_EQ(files.contents(path), "kept") << path;

  // What cannot be removed is named; the wipe stands.
  filled();
  // Filling the vault again made a new backup, while the other copies went with the first wipe.
  // The backup is therefore the one path left to report.
  files.fail(Op::kRemove, EACCES);
  EXPECT_EQ(vault.clearLocal(), std::vector<std::filesystem::path>{kBackup});
  EXPECT_FALSE(vault.exists());
  EXPECT_EQ(files.contents(kFile), R"({"entries":[],"cursors":{}})");
}

TEST_F(VaultFileTest, APasswordChangeThatCannotBeWrittenKeepsTheOldKey) {
  filled();
  files.setReadOnly(true);
  EXPECT_EQ(errorOf([&] { vault.changePassword(kPassword, "another horse"); }),
            "Не удалось сохранить хранилище: нет доступа к папке");
  files.heal();
  // Had the failed change left the new key in memory, this item would be sealed under it.
  // Unlocking with the old password below would then list two items and skip one instead of
  // listing three.
  vault.save(login("third"));  // sealed under the key the file knows

  Vault reread(kFile, files);
  EXPECT_EQ(errorOf([&] { reread.unlock("another horse"); }), "Неверный мастер-пароль");
  reread.unlock(kPassword);
  EXPECT_EQ(reread.list().size(), 3u);
  EXPECT_EQ(reread.skipped(), 0u);
}

TEST_F(VaultFileTest, AFailedImportLeavesNoRow) {
  filled();
  const Seen before = seen(vault);
  // Breaks the rename instead of the append, so the refusal comes from another step of the write.
  // EIO also gives the message without a cause.
  files.fail(Op::kRename, EIO, -1);
  EXPECT_EQ(errorOf([&] { vault.importCSV("name,password\nx,1\ny,2\n"); }),
            "Не удалось сохранить хранилище");
  EXPECT_EQ(seen(vault), before);
}

TEST_F(VaultFileTest, TakingBackKeepsTheIdIndexRight) {
  filled();
  Item given = login("given");
  // Saving under an id the vault does not know adds an entry with that id, so a failed save has an
  // id to take out of the index again.
  given["id"] = "given-id";
  files.fail(Op::kAppend, ENOSPC);
  EXPECT_EQ(errorOf([&] { vault.save(given); }), kNoSpace);
  EXPECT_FALSE(vault.findEntry("given-id")) << "an id taken back is not found";
  // The index maps an id to its position in `entries`, so after the undo each remaining id must
  // still lead to its own position.
  for (std::size_t i = 0; i < vault.stored().entries.size(); ++i) {
    EXPECT_EQ(vault.findEntry(vault.stored().entries[i].id), i);
  }
  vault.save(given);
  // Two entries hold positions 0 and 1, so the repeated save lands at 2. Deleting it then marks
  // the entry there and leaves it in the list.
  EXPECT_EQ(vault.findEntry("given-id"), 2u);
  vault.deleteItem("given-id");
  EXPECT_TRUE(vault.stored().entries[2].deleted);
}

TEST_F(VaultFileTest, EveryGoodWriteKeepsThePreviousFileAsBackup) {
  filled();
  const std::string previous = *files.contents(kFile);
  vault.save(login("third"));
  EXPECT_EQ(files.contents(kBackup), previous);
}

// One damaged file per row: each is reported, refused to create over, and left as it was.
TEST_F(VaultFileTest, ADamagedFileIsReportedAndNeverWrittenOver) {
  // Also leaves a good backup, which the rows never touch; that is why backupUsable() holds for
  // each of them.
  filled();
  const std::string good = *files.contents(kFile);
  // The text with the lowest bit of one character flipped: the one `after` characters past
  // where `near` starts.
  const auto flipped = [&](std::string_view near, std::size_t after) {
    std::string text = good;
    // `near` must occur in the text: a failed find gives npos, and adding `after` would wrap round
    // to a character near the start. The bit flip turns "d" (0x64) into "e" (0x65), for example.
    text[text.find(near) + after] ^= 0x01;
    return text;
  };
  // The two header rows are still valid JSON and are refused by the header's own check: "<" is not
  // base64, and "w1." is not the blob prefix. The empty row shows that a file of no bytes counts
  // as damaged, not as absent.
  const std::pair<const char*, std::string> cases[] = {
      {"one byte short", good.substr(0, good.size() - 1)},
      {"half", good.substr(0, good.size() / 2)},
      {"empty", ""},
      {"a bit in the JSON syntax", flipped(R"("cursors":{)", 10)},     // "{" becomes "z"
      {"a bit in a key", flipped(R"("deleted":)", 1)},                 // "eeleted"
      {"a bit in the header's salt", flipped(R"(==","iter")", 1)},     // "=" becomes "<"
      {"a bit in the header's check", flipped(R"("check":"v1.)", 9)},  // "v1." becomes "w1."
      {"an entry without a key", R"({"entries":[{"id":"x"}],"cursors":{}})"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    files.put(kFile, text);
    Vault v(kFile, files);
    EXPECT_TRUE(v.damaged());
    EXPECT_FALSE(v.exists());
    EXPECT_TRUE(v.backupUsable());
    EXPECT_EQ(errorOf([&] { v.create(kPassword); }), Vault::kDamaged);
    // Persisting goes straight to the write, so this shows that the refusal sits there and not
    // only in the operations above it.
    EXPECT_EQ(errorOf([&] { v.persist(); }), Vault::kDamaged) << "as sync would";
    EXPECT_EQ(errorOf([&] { v.clearLocal(); }), Vault::kDamaged);
    EXPECT_EQ(files.contents(kFile), text);
  }
}

TEST_F(VaultFileTest, AFileThatCannotBeReadIsDamagedAndAMissingOneIsNoVault) {
  files.put(kFile, "{}");
  files.fail(Op::kRead, EACCES);
  // Loading takes only ENOENT as "no vault". Any other read error marks the file damaged, so that
  // a vault which is merely unreadable is not replaced by a new one.
  EXPECT_TRUE(Vault(kFile, files).damaged());
  EXPECT_FALSE(Vault("/elsewhere/vault.json", files).damaged());
  files.makeDirs("/dir/vault.json");
  EXPECT_TRUE(Vault("/dir/vault.json", files).damaged()) << "a folder in its place";
  Vault noBackup(kFile, files);
  EXPECT_FALSE(noBackup.backupUsable());
}

TEST_F(VaultFileTest, AnEntryThatDoesNotOpenIsCountedNotHidden) {
  filled();
  std::string text = *files.contents(kFile);
  // The match is 11 characters long, so offset 20 falls nine characters past the "v1." prefix. The
  // JSON stays valid and the file loads; only opening this one entry fails.
  text[text.find(R"("blob":"v1.)") + 20] ^= 0x01;  // inside the first entry's sealed text
  files.put(kFile, text);
  Vault v(kFile, files);
  EXPECT_FALSE(v.damaged());
  v.unlock(kPassword);
  EXPECT_EQ(v.list().size(), 1u);
  EXPECT_EQ(v.skipped(), 1u);
  v.lock();
  // The count belongs to an unlocked vault, so locking clears it.
  EXPECT_EQ(v.skipped(), 0u);
}

TEST_F(VaultFileTest, RestoringTheBackupKeepsTheDamagedFileAside) {
  filled();
  const std::string backup = *files.contents(kBackup);
  files.put(kFile, "{\"entries\":");
  Vault v(kFile, files);
  ASSERT_TRUE(v.damaged());
  const std::int64_t at = 1765912345678;  // 2025-12-16 19:12:25 UTC
  const auto aside = v.restoreBackup(at);
  EXPECT_EQ(aside, kFile.string() + ".damaged-20251216-191225");
  EXPECT_EQ(files.contents(aside), "{\"entries\":");
  EXPECT_EQ(files.contents(kFile), backup);
  EXPECT_FALSE(v.damaged());
  // Restoring locks the vault before it loads the file again, so no key from before is used on the
  // restored text.
  EXPECT_TRUE(v.locked());
  v.unlock(kPassword);
  EXPECT_EQ(v.list().size(), 1u) << "the file before the last write";
  // The reload cleared the damaged state, and without it there is nothing to restore.
  EXPECT_EQ(errorOf([&] { v.restoreBackup(at); }), "Файл хранилища не повреждён");
}

TEST_F(VaultFileTest, SettingAsideLeavesNoVaultAndKeepsTheBackupWithTheFile) {
  filled();
  const std::string backup = *files.contents(kBackup);
  files.put(kFile, "");
  Vault v(kFile, files);
  const std::int64_t at = 1765912345678;
  const auto aside = v.setAside(at);
  EXPECT_EQ(files.contents(aside), "");
  // The backup moves along under the same stamp. Left behind, it would be replaced by the second
  // write of a new vault.
  EXPECT_EQ(files.contents(aside.string() + ".bak"), backup);
  EXPECT_FALSE(files.contents(kBackup));
  EXPECT_FALSE(v.damaged());
  EXPECT_FALSE(v.exists());

  files.put(kFile, "");  // damaged again within the same second
  Vault again(kFile, files);
  // The stamp is the same, so the plain name is found taken and the search goes on with "-2".
  EXPECT_EQ(again.setAside(at), aside.string() + "-2");
  EXPECT_EQ(errorOf([&] { again.restoreBackup(at); }), "Файл хранилища не повреждён");
  again.create(kPassword);
  EXPECT_TRUE(again.exists());
}

TEST_F(VaultFileTest, RestoringWithoutAUsableBackupIsRefused) {
  files.put(kFile, "nonsense");
  Vault v(kFile, files);
  // The backup is read and checked before the damaged file is renamed, so a refusal leaves the
  // file under its own name.
  EXPECT_EQ(errorOf([&] { v.restoreBackup(1); }), "Резервной копии нет");
  EXPECT_EQ(files.contents(kFile), "nonsense");
}

}  // namespace
}  // namespace tainik

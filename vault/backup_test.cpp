/*
 * Checks that a vault's items survive being sealed into a backup and restored, and that restoring
 * loses nothing the vault already holds. Two helpers carry the round trip: backupOf() turns a
 * vault's items into the file text, and restore() opens such text and hands the items to a vault,
 * so a refusal while opening comes before the vault is touched. The other tests give payloads
 * straight to Backup::items(), without encryption. Outcomes are read from the counters of
 * Vault::Restored, the vault's list and the text of the error.
 */
#include "vault/backup.hpp"

#include <gtest/gtest.h>

#include "vault/vault_test_support.hpp"

namespace tainik {
namespace {

constexpr const char* kBackupPassword = "backup password";

// One item of every kind, with the keys each kind carries, one of them in the trash.
std::vector<Item> everyKind() {
  Item mail = login("Почта", "new");
  mail["user"] = "ivan";
  mail["url"] = "https://mail.example";
  mail["fav"] = true;
  mail["created"] = 1600000000000;
  mail["history"] = json::array{json::object{{"pass", "old"}, {"replaced", 1650000000000}}};
  Item note{{"t", "note"}, {"title", "Дом"}, {"notes", "код 1234\nвторая строка"}};
  note["trashed"] = 1700000000000;
  Item code{{"t", "totp"},
            {"title", "GitLab"},
            {"issuer", "GitLab"},
            {"account", "ivan"},
            {"secret", "JBFHX9CSUMMI2IFV"},
            {"digits", 8},
            {"period", 60},
            {"algo", "SHA256"}};
  Item passkey{{"t", "passkey"},
               {"title", "example.org"},
               {"rp", "example.org"},
               {"key", json::object{{"kty", "EC"}, {"d", "secret part"}}}};
  return {mail, note, code, passkey};
}

// The items as a vault lists them, without what belongs to the entry rather than the item.
std::vector<Item> contents(const Vault& v, bool withIds = true) {
  std::vector<Item> out = v.list();
  for (Item& item : out) {
    item.erase("coll");
    item.erase("updated");
    if (!withIds) item.erase("id");
  }
  return out;
}

// The lowest iteration count a vault allows keeps the slow derivation short and still passes the
// range check made when the file is opened.
std::string backupOf(Vault& v, std::string_view password = kBackupPassword) {
  return Backup::seal(Backup::payload(v.backupItems(), 1), password, Vault::kMinIterations);
}

Vault::Restored restore(Vault& v, std::string_view text,
                        std::string_view password = kBackupPassword) {
  // Opening needs the backup's password and no vault; restoring needs an open vault and no
  // password. Either step can therefore be made to fail alone.
  const SecretBytes plain = Backup::open(text, password);
  return v.restoreItems(Backup::items(plain));
}

using BackupTest = VaultTest;

TEST_F(BackupTest, EveryKindComesBackWithItsIdAndKeys) {
  Vault& v = created();
  for (const Item& item : everyKind()) v.save(item);
  const std::string file = backupOf(v);
  EXPECT_EQ(file.find("Почта"), std::string::npos) << "nothing in the clear";
  EXPECT_EQ(file.find("secret part"), std::string::npos);

  TempDir other;
  Vault fresh(other / "vault.json");
  // A different master password shows that the file depends on its own password alone.
  fresh.create("another master password");
  const Vault::Restored r = restore(fresh, file);
  EXPECT_EQ(json::serialize(r.toJson()), R"({"added":4,"copies":0,"same":0,"unknown":0})");
  EXPECT_EQ(contents(fresh), contents(v)) << "same ids, same keys, the trashed note too";

  // Into a vault that lost everything since: the deleted items come back under their ids.
  const std::vector<Item> before = contents(v);
  for (const Item& item : before) v.deleteItem(str(item.at("id")));
  // With their ids free again, the four items count as added, not as copies, and the list must
  // equal the one taken before the deletion.
  EXPECT_EQ(restore(v, file).added, 4);
  EXPECT_EQ(contents(v), before);
}

TEST_F(BackupTest, RestoringReplacesNothing) {
  Vault& v = created();
  for (const Item& item : everyKind()) v.save(item);
  const std::string file = backupOf(v);
  EXPECT_EQ(json::serialize(restore(v, file).toJson()),
            R"({"added":0,"copies":0,"same":4,"unknown":0})")
      << "restored twice, nothing doubles";

  // The first listed item is the login: it keeps its id while its password now differs from the
  // one in the file.
  Item changed = v.list().front();
  changed["pass"] = "changed after the backup";
  v.save(changed);
  const Vault::Restored r = restore(v, file);
  // The file's four items split into one added and three the same. The one added is also counted
  // in copies, because its id is taken by the changed login and it has to go in under a new one.
  EXPECT_EQ(r.added, 1);
  EXPECT_EQ(r.copies, 1);
  EXPECT_EQ(r.same, 3);
  const std::vector<Item> items = v.list();
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items.front().at("pass"), "changed after the backup") << "the current one stays";
  EXPECT_EQ(items.back().at("pass"), "new") << "the backup's one beside it";
  EXPECT_NE(items.back().at("id"), items.front().at("id"));
  EXPECT_EQ(onDisk(), v.stored());
  // The login in the file must now be matched with the copy, although the copy's id is not the one
  // the file gives.
  EXPECT_EQ(json::serialize(restore(v, file).toJson()),
            R"({"added":0,"copies":0,"same":4,"unknown":0})")
      << "the copy beside it is the backup's item";
}

TEST_F(BackupTest, ItemsWithoutACreationTimeAreTheSameWhenRestoredAgain) {
  // As older versions and other programs leave them: no `created`, odd histories, odd ids.
  const json::array items{
      json::object{{"t", "totp"}, {"id", "code"}, {"secret", "JBFHX9CSUMMI2IFV"}},
      json::object{{"t", "passkey"}, {"id", "passkey"}, {"rp", "example.org"}},
      json::object{{"t", "login"}, {"id", "old-login"}, {"pass", "x"}, {"trashed", 5}},
      json::object{{"t", "login"}, {"id", "odd-history"}, {"history", json::array{1, "two"}}},
      json::object{{"t", "note"}, {"id", "odd-created"}, {"created", "yesterday"}},
      json::object{{"t", "note"}, {"title", "no id"}},
      json::object{{"t", "note"}, {"id", std::string(300, 'a')}, {"title", "long id"}},
  };
  const SecretString payload = Backup::payload(items, 1);
  Vault& v = created();
  EXPECT_EQ(v.restoreItems(Backup::items(asBytes(payload))).added, 7);
  // Two of the seven cannot be matched by the file's id: one has none, and the 300-character one
  // is replaced on restoring. If they were not recognised in some other way, each round would add
  // two more, and the list would grow from 7 to 9 and then to 11.
  for (int again = 0; again < 2; ++again) {
    EXPECT_EQ(json::serialize(v.restoreItems(Backup::items(asBytes(payload))).toJson()),
              R"({"added":0,"copies":0,"same":7,"unknown":0})");
  }
  EXPECT_EQ(v.list().size(), 7u);
}

TEST_F(BackupTest, UnknownKindsAreCountedAndLeftOut) {
  Vault& v = created();
  // The first two items count as unknown: one has the kind "card", the other has no "t" at all.
  // The third has a known kind, so its unusable id does not keep it out.
  const SecretString payload = Backup::payload(
      json::array{json::object{{"t", "card"}, {"id", "x"}}, json::object{{"title", "no kind"}},
                  json::object{{"t", "note"}, {"id", std::string(300, 'a')}, {"title", "long id"}}},
      1);
  const auto r = v.restoreItems(Backup::items(asBytes(payload)));
  EXPECT_EQ(r.unknown, 2);
  EXPECT_EQ(r.added, 1) << "an id no service would take is replaced";
  EXPECT_EQ(v.list().size(), 1u);
}

TEST_F(BackupTest, WrongPasswordAndDamagedFiles) {
  Vault& v = created();
  v.save(login("Почта"));
  const std::string file = backupOf(v);
  // Returns a member's whole line, from its quoted name up to the line break, trailing comma
  // included. This relies on the file having one member per line with a space after the colon.
  const auto member = [&](std::string_view key) {
    const std::size_t start = file.find("\"" + std::string(key) + "\": ");
    return file.substr(start, file.find('\n', start) - start);
  };
  // Swaps one member's value and keeps the comma if there was one, so the result stays valid JSON:
  // with("v", "2") turns the line "v": 1, into "v": 2, and leaves the rest alone.
  const auto with = [&](std::string_view key, std::string_view replacement) {
    std::string text = file;
    const std::string old = member(key);
    text.replace(text.find(old), old.size(),
                 "\"" + std::string(key) + "\": " + std::string(replacement) +
                     (old.ends_with(',') ? "," : ""));
    return text;
  };
  const std::string checkLine = member("check");  // "check": "v1…",
  // The name, its quotes, the colon and the space take 9 characters, and the final comma one more,
  // hence the 10. The blob keeps its own quotes, so it can be passed to with() as a JSON value.
  const std::string checkBlob = checkLine.substr(9, checkLine.size() - 10);
  std::string flipped = file;
  // The searched text is 12 characters long, so offset 20 is the ninth base64 character of the
  // blob. Whether the changed character is no longer base64 or decodes to another byte, the
  // payload fails to open while the check blob still opens, which is what separates damage from a
  // wrong password.
  flipped[flipped.find("\"data\": \"v1.") + 20] ^= 1;  // inside the sealed payload

  struct Case {
    const char* name;
    std::string text;
    std::string password;
    std::string_view error;
  };
  // The check blob in place of the payload is sealed under the right key but bound to kCheckAad,
  // so it must not open under kAad. The larger iteration count, 5000000000, does not fit in 32
  // bits, so it would also expose a check made after narrowing.
  const Case cases[] = {
      {"wrong password", file, "not the password", Backup::kWrongPassword},
      {"no password", file, "", Backup::kNoPassword},
      {"a CSV file", "name,password\nx,y\n", kBackupPassword, Backup::kNotABackup},
      {"other JSON", R"({"format":"something else"})", kBackupPassword, Backup::kNotABackup},
      {"cut short", file.substr(0, file.size() / 2), kBackupPassword, Backup::kDamaged},
      {"altered payload", flipped, kBackupPassword, Backup::kDamaged},
      {"check blob as payload", with("data", checkBlob), kBackupPassword, Backup::kDamaged},
      {"later version", with("v", "2"), kBackupPassword, Backup::kNewerVersion},
      {"too few rounds", with("iter", "1000"), kBackupPassword, Backup::kDamaged},
      {"too many rounds", with("iter", "5000000000"), kBackupPassword, Backup::kDamaged},
      {"salt not base64", with("salt", "\"***\""), kBackupPassword, Backup::kDamaged},
      {"no payload", with("data", "null"), kBackupPassword, Backup::kDamaged},
  };
  const std::size_t count = v.list().size();
  for (const Case& c : cases) {
    EXPECT_EQ(errorOf([&] { restore(v, c.text, c.password); }), c.error) << c.name;
  }
  EXPECT_EQ(v.list().size(), count) << "nothing restored from any of them";
  // The control case: the unaltered file with the right password gives no error, so the refusals
  // above come from what each case changed.
  EXPECT_EQ(errorOf([&] { restore(v, file); }), "");
}

TEST_F(BackupTest, PayloadThatIsNotOne) {
  // In order: no JSON at all, a top level that is not an object, items that are not an array, an
  // item that is not an object, and an object cut before its closing brace.
  for (const char* text : {"", "[]", R"({"items":{}})", R"({"items":[1]})", "{\"items\":[]"}) {
    EXPECT_EQ(errorOf([&] { Backup::items(asBytes(text)); }), Backup::kDamaged) << text;
  }
  // An empty list is a valid payload, as from a vault with no items, and must not be taken for
  // damage.
  EXPECT_TRUE(Backup::items(asBytes(R"({"made":1,"items":[]})")).empty());
}

TEST_F(BackupTest, RestoreNeedsAnOpenVault) {
  Vault& v = created();
  v.save(login("Почта"));
  const std::string file = backupOf(v);
  // The file is made before locking and opens with its own password, so the refusal expected below
  // comes from restoreItems() and not from Backup::open().
  v.lock();
  EXPECT_EQ(errorOf([&] { restore(v, file); }), "Хранилище закрыто");
}

}  // namespace
}  // namespace tainik

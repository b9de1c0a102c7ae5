/*
 * Checks the vault's life on one device: creating, opening, locking, changing the password and
 * clearing, in memory and in the file. Tests on the fixture mostly start from created(), which
 * returns an open vault under kPassword. Many then alter the stored document through
 * VaultTestAccess::edit and lock and unlock, so that the decrypted items are built again from it,
 * or open a second Vault on the same file to see what was written. Entries are addressed by the
 * order they were saved in, so one more save in a test can shift its indexes. Error texts are
 * compared word for word.
 */
#include "vault/vault.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "vault/vault_test_support.hpp"

namespace tainik {
namespace {

TEST(VaultTime, TruncatesToWholeMilliseconds) {
  // 1700000000.1239 s is 1700000000123.9 ms, and the fraction is dropped, not rounded to 124.
  EXPECT_EQ(Vault::millisFromSeconds(1700000000.1239), 1700000000123);
  EXPECT_EQ(Vault::millisFromSeconds(0.0009), 0);
  EXPECT_EQ(Vault::millisFromSeconds(-0.0019), -1);  // toward zero, not down
  const std::int64_t before = Vault::now();
  EXPECT_GT(before, 1700000000000);
  EXPECT_GE(Vault::now(), before);
}

TEST_F(VaultTest, NoFileMeansNoVaultAndNothingIsWritten) {
  EXPECT_FALSE(vault_.exists());
  EXPECT_TRUE(vault_.locked());
  EXPECT_EQ(vault_.stored(), Stored{});
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(VaultTest, DamagedFileIsReportedAndLeftAlone) {
  created().save(login("a"));
  const std::string good = *readFile(file());
  // A document cut in half, two bytes that are no JSON, and JSON whose entry has nothing but an
  // id. The explicit length 2 matters: without it the string would end at its leading zero byte
  // and be empty.
  for (const std::string& bad : {good.substr(0, good.size() / 2), std::string("\x00\xff", 2),
                                 std::string(R"({"entries":[{"id":"x"}],"cursors":{}})")}) {
    ASSERT_TRUE(writeFileDurably(file(), bad));
    // The damage is known as soon as the file is read, with no password given, and the vault then
    // looks empty and absent while the bytes on disk stay as they were.
    Vault reread(file());
    EXPECT_TRUE(reread.damaged());
    EXPECT_FALSE(reread.exists());
    EXPECT_EQ(reread.stored(), Stored{});
    EXPECT_EQ(readFile(file()), bad);
  }
}

TEST_F(VaultTest, RoundTripThroughTheFile) {
  Vault& v = created();
  const std::string a = v.save(login("first", "one"));
  const std::string b = v.save(login("second", "two"));
  v.deleteItem(a);
  VaultTestAccess::edit(v, [&](Stored& s) { s.cursors["vault"] = 41; });  // as sync would
  v.persist();

  // The sealed document is compared before any unlock, deleted entry and cursor included. Only
  // after the password is given does the list fill, and then with the second item alone, as the
  // first is a tombstone.
  Vault reopened(file());
  EXPECT_EQ(reopened.stored(), v.stored());
  EXPECT_TRUE(reopened.exists());
  EXPECT_TRUE(reopened.locked());
  EXPECT_TRUE(reopened.list().empty());
  reopened.unlock(kPassword);
  const auto items = reopened.list();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(str(items[0].at("id")), b);
  EXPECT_EQ(items[0].at("pass"), "two");
}

TEST_F(VaultTest, CreateChecksLengthFirstThenExistence) {
  EXPECT_EQ(errorOf([&] { vault_.create("1234567"); }),
            "Мастер-пароль должен быть не короче 8 символов");
  // Seven letters, each an e followed by a combining accent: 14 code points, yet still too short,
  // so a letter with its accent counts as one character.
  EXPECT_EQ(errorOf([&] { vault_.create("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"); }),
            "Мастер-пароль должен быть не короче 8 символов");
  created();
  EXPECT_FALSE(vault_.locked());
  // The same short password is refused for its length even now that a vault exists, which fixes
  // the order of the two checks.
  EXPECT_EQ(errorOf([&] { vault_.create("1234567"); }),
            "Мастер-пароль должен быть не короче 8 символов");
  EXPECT_EQ(errorOf([&] { vault_.create("12345678"); }), "Хранилище уже есть");

  const Meta& meta = *vault_.stored().meta;
  EXPECT_EQ(meta.v, 1);
  EXPECT_EQ(meta.iter, 600000);
  EXPECT_EQ(base64Decode(meta.salt)->size(), 16u);
  EXPECT_EQ(meta.check.size(), 51u);
  EXPECT_EQ(onDisk(), vault_.stored());
}

TEST_F(VaultTest, EightEmojiAreLongEnough) {
  // Exactly eight characters, so the limit itself is accepted.
  vault_.create("\U0001F600\U0001F601\U0001F602\U0001F603\U0001F604\U0001F605\U0001F606\U0001F607");
  EXPECT_TRUE(vault_.exists());
}

TEST_F(VaultTest, UnlockRefusals) {
  EXPECT_EQ(errorOf([&] { vault_.unlock(kPassword); }), "Хранилища нет");
  created();
  EXPECT_EQ(errorOf([&] { vault_.unlock("wrong password"); }), "Неверный мастер-пароль");
  EXPECT_FALSE(vault_.locked()) << "a failed unlock keeps an open vault open";

  const Meta good = *vault_.stored().meta;
  // Headers that cannot be used at all. The two counts lie one step outside the accepted range of
  // 100000 to 5000000, and the answer is that there is no vault, although the password is the
  // right one.
  const std::pair<const char*, std::function<void(Meta&)>> unusable[] = {
      {"iter 99999", [](Meta& m) { m.iter = 99999; }},
      {"iter 5000001", [](Meta& m) { m.iter = 5000001; }},
      {"salt not base64", [](Meta& m) { m.salt = "AAAA!AAAAAAAAAAAAAAAAA=="; }},
  };
  for (const auto& [name, spoil] : unusable) {
    // The good header is put back first, so that each case has one fault only.
    VaultTestAccess::edit(vault_, [&](Stored& s) {
      s.meta = good;
      spoil(*s.meta);
    });
    EXPECT_EQ(errorOf([&] { vault_.unlock(kPassword); }), "Хранилища нет") << name;
  }
  const std::pair<const char*, std::string> badChecks[] = {
      {"damaged", "v1.AAAA"},
      {"malformed", "nonsense"},
      {"other text", Crypto::seal(asBytes("other!!!"), Crypto::Key(), "_meta|vault")},
  };
  // Here the salt and count are usable and only the check fails to confirm the key, which has to
  // read as a wrong password, not as a missing vault.
  for (const auto& [name, check] : badChecks) {
    VaultTestAccess::edit(vault_, [&](Stored& s) {
      s.meta = good;
      s.meta->check = check;
    });
    EXPECT_EQ(errorOf([&] { vault_.unlock(kPassword); }), "Неверный мастер-пароль") << name;
  }
}

TEST_F(VaultTest, UnlockUsesTheHeadersOwnIterationCount) {
  // A header written with the lowest accepted count, as another program might have.
  for (std::int64_t iter : {100000, 5000000}) {
    const Bytes salt(16, 3);
    // The key is derived with the count written into the header below. An unlock that used the
    // 600000 of create() instead would get another key and refuse the password. Both ends of the
    // accepted range are tried.
    const Crypto::Key key = Crypto::key(kPassword, salt, iter);
    Stored stored;
    stored.meta = Meta{1, base64Encode(salt), iter,
                       Crypto::seal(asBytes(Vault::kCheckMarker), key, "_meta|vault"), 1};
    stored.entries.push_back({"n1", "vault",
                              Crypto::seal(asBytes(R"({"t":"note"})"), key, "n1|vault"), 1, false,
                              false, 0});
    ASSERT_TRUE(writeFileDurably(file(), encodeStored(stored)));
    Vault v(file());
    v.unlock(kPassword);
    EXPECT_EQ(v.list().size(), 1u) << iter;
  }
}

TEST_F(VaultTest, UnreadableEntriesAreLeftOutSilently) {
  Vault& v = created();
  const std::string keep = v.save(login("keep"));
  const std::string altered = v.save(login("altered"));
  const std::string moved = v.save(login("moved"));
  const std::string notObject = v.save(login("array"));
  // One changed character inside the sealed text is enough to keep the entry from opening.
  VaultTestAccess::edit(v, [&](Stored& s) { s.entries[1].blob[20] ^= 1; });
  // The id is part of the data bound to the seal, in the form "n1|vault", so an intact blob under
  // another id does not open either.
  VaultTestAccess::edit(v, [&](Stored& s) { s.entries[2].id = "elsewhere"; });
  VaultTestAccess::edit(v, [&](Stored& s) {
    s.entries[3].blob = Crypto::seal(asBytes("[1,2]"), Crypto::Key(), notObject + "|vault");
  });
  // Copied after the spoiling: the unlock may leave these entries out of the list, but must not
  // remove or change them in the document.
  const Stored before = v.stored();
  v.lock();
  v.unlock(kPassword);
  const auto items = v.list();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(str(items[0].at("id")), keep);
  EXPECT_EQ(v.stored(), before);
  (void)altered;
  (void)moved;
}

TEST_F(VaultTest, ALargeVaultOpensInTwoHalvesAsItWouldInOne) {
  Vault& v = created();
  // Just above the size from which the vault is opened in two halves. The titles are numbered, so
  // a missing item can be named below.
  const std::size_t count = Vault::kOpenInTwoFrom + 9;
  std::string csv = "name,url,username,password\n";
  for (std::size_t i = 0; i < count; ++i) {
    csv += "Site " + std::to_string(i) + ",https://s" + std::to_string(i) + ".example,u,p\n";
  }
  v.importCSV(csv);
  ASSERT_EQ(v.stored().entries.size(), count);
  // A spoiled entry in each half, one that opens to something other than an item, and a deleted
  // one, which is not counted: the cache must come out as one thread would have made it.
  VaultTestAccess::edit(v, [&](Stored& s) {
    s.entries[3].blob[20] ^= 1;
    s.entries[count - 2].blob[20] ^= 1;
    s.entries[count / 2].blob =
        Crypto::seal(asBytes("[1]"), Crypto::Key(), s.entries[count / 2].id + "|vault");
    s.entries[count - 5].deleted = true;
    s.entries[count - 5].blob.clear();
  });
  v.lock();
  v.unlock(kPassword);
  // Three entries are unreadable: 3, count - 2 and count / 2. The deleted one at count - 5 is not
  // counted as skipped but is missing from the list too, hence count - 4 items.
  EXPECT_EQ(v.skipped(), 3u);
  const auto items = v.list();
  ASSERT_EQ(items.size(), count - 4);
  // Being a set, it reaches count - 4 only if no item came out twice in place of another.
  std::set<std::string> titles;
  for (const Item& item : items) titles.insert(str(item.at("title")));
  EXPECT_EQ(titles.size(), count - 4);
  for (const std::size_t gone : {std::size_t{3}, count - 2, count / 2, count - 5}) {
    EXPECT_FALSE(titles.contains("Site " + std::to_string(gone))) << gone;
  }
  EXPECT_TRUE(titles.contains("Site " + std::to_string(count - 1)));
  // Items opened on the other thread can be changed like any other.
  const std::string lastTitle = "Site " + std::to_string(count - 1);
  // Finds an item by title; when there is none it returns an empty one, and the later at("id")
  // fails the test.
  const auto titled = [&](const std::string& title) {
    for (const Item& item : v.list()) {
      if (str(item.at("title")) == title) return item;
    }
    return Item();
  };
  Item last = titled(lastTitle);
  last["title"] = "changed";
  v.save(last);
  // Opened again from the sealed entries, so the new title must have been sealed, not just cached.
  // The same id and an unchanged count show that save() replaced the entry and did not add one.
  v.lock();
  v.unlock(kPassword);
  EXPECT_EQ(str(titled("changed").at("id")), str(last.at("id")));
  EXPECT_EQ(v.list().size(), count - 4);
}

// Unlocking while writing the list hands on the same text as writing it once the vault is
// open, in pieces of whole items: for a vault opened by one thread, by two, and for a file where
// two entries share an id, whose list shows the item opened last at both places.
TEST_F(VaultTest, TheListWrittenWhileOpeningIsTheListOfTheOpenVault) {
  Vault& v = created();
  const Vault::KeyParams params = v.keyParams();
  const Crypto::Key key = Crypto::key(kPassword, params.salt, params.iter);
  const auto rows = [](std::size_t from, std::size_t count) {
    std::string csv = "name,url,username,password\n";
    for (std::size_t i = from; i < from + count; ++i) {
      csv += "Site " + std::to_string(i) + ",https://s" + std::to_string(i) + ".example,u,p\n";
    }
    return csv;
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    std::size_t skipped;
  };
  // The cases run in order on one vault and build on each other: three items, then kOpenInTwoFrom
  // + 9 more, then a change to two of those already there. The one skipped entry of the last case
  // is still entry 5, spoiled in the second.
  const Case cases[] = {
      {"a few items", [&] { v.importCSV(rows(0, 3)); }, 0},
      {"two halves, one entry spoiled and one deleted",
       [&] {
         v.importCSV(rows(3, Vault::kOpenInTwoFrom + 9));
         VaultTestAccess::edit(v, [](Stored& s) {
           s.entries[5].blob[20] ^= 1;
           s.entries[s.entries.size() - 3].deleted = true;
           s.entries[s.entries.size() - 3].blob.clear();
         });
       },
       1},
      {"two entries with one id",
       [&] {
         VaultTestAccess::edit(v, [&](Stored& s) {
           // The id has to change before the blob is sealed, because the seal is bound to it. The
           // other way round the entry would not open, and two would be skipped instead of one.
           s.entries[7].id = s.entries[2].id;
           s.entries[7].blob = Crypto::seal(asBytes(R"({"t":"note","title":"другая"})"), key,
                                            Crypto::aad(s.entries[7].id, s.entries[7].coll));
         });
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    v.lock();
    SecretString written;
    std::vector<std::string> pieces;
    // The receiver copies each piece and empties the buffer, or the same text would be handed over
    // again with the next piece. What remains in `written` after the unlock is the end of the list
    // and is added as the last piece.
    v.unlockWithKey(key, written, [&](SecretString& text) {
      pieces.emplace_back(text);
      text.clear();
    });
    pieces.emplace_back(written);
    SecretString whole;
    v.appendListJson(whole);
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    EXPECT_EQ(joined, std::string_view(whole));
    // The last piece is left out of the check, since it holds whatever remained and may be shorter
    // than kSpillBytes.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      EXPECT_GE(pieces[i].size(), Vault::kSpillBytes) << i;
      EXPECT_EQ(pieces[i].back(), '}') << "whole items";
    }
    EXPECT_EQ(v.skipped(), c.skipped);
    EXPECT_FALSE(joined.empty());
  }

  // An unlock that fails halfway leaves no part of the items behind as an open vault.
  v.lock();
  SecretString written;
  // The receiver is called only when a piece is full, so this needs the large vault built by the
  // cases above; with a few items nothing would throw.
  EXPECT_THROW(v.unlockWithKey(key, written, [](SecretString&) { throw std::bad_alloc(); }),
               std::bad_alloc);
  EXPECT_TRUE(v.locked());
  EXPECT_TRUE(v.list().empty());
  v.unlockWithKey(key);
  // The two entries not listed are the spoiled and the deleted one. Both entries that share an id
  // are listed.
  EXPECT_EQ(v.list().size(), v.stored().entries.size() - 2);
}

TEST_F(VaultTest, LockForgetsTheKeyAndWritesNothing) {
  Vault& v = created();
  v.save(login("a"));
  // Equal text alone would not reveal a rewrite with the same content, so the file's time is
  // compared as well.
  const auto modified = std::filesystem::last_write_time(file());
  const std::string text = *readFile(file());
  v.lock();
  EXPECT_TRUE(v.locked());
  EXPECT_TRUE(v.exists());
  EXPECT_TRUE(v.list().empty());
  EXPECT_EQ(readFile(file()), text);
  EXPECT_EQ(std::filesystem::last_write_time(file()), modified);
}

TEST_F(VaultTest, ChangePasswordReSealsReadableEntriesOnly) {
  Vault& v = created();
  const std::string a = v.save(login("a", "secret-a"));
  const std::string gone = v.save(login("gone"));
  const std::string broken = v.save(login("broken"));
  v.deleteItem(gone);
  VaultTestAccess::edit(
      v, [&](Stored& s) { s.entries[2].blob = "v1.AAAA"; });  // unreadable under any key
  // Cleared so that a dirty flag seen after the change can only come from the change itself.
  VaultTestAccess::edit(v, [&](Stored& s) {
    for (Entry& e : s.entries) e.dirty = false;
  });
  // A sequence number the re-sealed entry must keep, though its blob becomes a new one.
  VaultTestAccess::edit(v, [&](Stored& s) { s.entries[0].seq = 5; });
  const Stored before = v.stored();

  EXPECT_EQ(errorOf([&] { v.changePassword("wrong password", "new password"); }),
            "Неверный мастер-пароль");
  // The old password is right here and only the new one is refused, so this must fail before
  // anything is re-sealed.
  EXPECT_EQ(errorOf([&] { v.changePassword(kPassword, "short"); }),
            "Мастер-пароль должен быть не короче 8 символов");
  EXPECT_FALSE(v.locked()) << "the old key stays after a refused new password";
  EXPECT_EQ(v.stored(), before);

  v.changePassword(kPassword, "новый пароль");
  const Entry& resealed = v.stored().entries[0];
  EXPECT_NE(resealed.blob, before.entries[0].blob);
  EXPECT_TRUE(resealed.dirty);
  EXPECT_EQ(resealed.seq, 5);
  EXPECT_GE(resealed.updated, before.entries[0].updated);
  const Entry& tomb = v.stored().entries[1];
  EXPECT_TRUE(tomb.deleted);
  EXPECT_EQ(tomb.updated, before.entries[1].updated) << "a tombstone keeps its time";
  EXPECT_NE(tomb.blob, before.entries[1].blob) << "and is sealed by the new key";
  // The whole entry is compared, so its dirty flag also stays false and its time does not move.
  EXPECT_EQ(v.stored().entries[2], before.entries[2]) << "unreadable entry untouched";
  EXPECT_NE(v.stored().meta->salt, before.meta->salt);
  EXPECT_EQ(onDisk(), v.stored());

  Vault reopened(file());
  // A fresh Vault knows only what the file holds, so the new header must have reached the disk
  // together with the entries sealed to match it.
  EXPECT_EQ(errorOf([&] { reopened.unlock(kPassword); }), "Неверный мастер-пароль");
  reopened.unlock("новый пароль");
  ASSERT_EQ(reopened.list().size(), 1u);
  EXPECT_EQ(reopened.list()[0].at("pass"), "secret-a");
  (void)a;
  (void)broken;
}

TEST_F(VaultTest, ClearLocalWritesTheEmptyDocument) {
  Vault& v = created();
  v.save(login("a"));
  VaultTestAccess::edit(v, [&](Stored& s) { s.cursors["vault"] = 3; });
  v.clearLocal();
  EXPECT_FALSE(v.exists());
  EXPECT_TRUE(v.locked());
  // The exact text: no header, no entries and no cursors, so the cursor set above is gone too.
  EXPECT_EQ(readFile(file()), R"({"entries":[],"cursors":{}})");
  // create() refuses while a vault exists, so its success shows that the old header no longer
  // counts.
  v.create(kPassword);
  EXPECT_TRUE(v.exists());
}

}  // namespace
}  // namespace tainik

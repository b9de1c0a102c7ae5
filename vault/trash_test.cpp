/*
 * Checks the vault's trash on an in-memory file system: marking items as trashed, restoring them,
 * purging old ones and deleting for good. Trash times are passed in by the tests rather than read
 * from a clock. Besides the listed items, the tests watch the stored entries and the number of
 * file writes, since a batch must cost one write and a refused or failed one must leave everything
 * as it was. Write failures are injected into the file system just before the call under test.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/memory/memory_file_system.hpp"
#include "vault/item_past.hpp"
#include "vault/vault_test_support.hpp"

namespace tainik {
namespace {

constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;

// The rfc 6238 seed; any valid Base32 secret would do.
Item code() {
  Item item;
  item["t"] = "totp";
  item["secret"] = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
  return item;
}

class TrashTest : public ::testing::Test {
 protected:
  TrashTest() { vault.create(kPassword); }

  // The reference points into `listed_`, which each call replaces, so it holds only until the next
  // call. An id that is not listed gives an empty item.
  const Item& item(const std::string& id) const {
    static const Item none;
    for (const Item& i : listed_ = vault.list()) {
      if (str(i.at("id")) == id) return i;
    }
    return none;
  }
  // Every write of the vault file makes one temporary file.
  std::size_t writes() const { return files.calls(MemoryFileSystem::Op::kCreate); }

  // Must stay ahead of `vault`, whose initializer takes it: members are built in declaration order
  // and destroyed in reverse.
  MemoryFileSystem files;
  Vault vault{"/data/vault.json", files};

 private:
  mutable std::vector<Item> listed_;
};

TEST_F(TrashTest, TrashedItemsStayListedButLeaveTheCsv) {
  const std::string mail = vault.save(login("mail", "secret-1"));
  const std::string bank = vault.save(login("bank", "secret-2"));
  const std::string otp = vault.save(code());
  const std::size_t before = writes();

  // The result counts items moved, not ids given: the unknown id and the second `otp` add nothing
  // and raise no error.
  EXPECT_EQ(vault.trash({mail, otp, "no-such-id", otp}, 5 * kDay), 2u);
  EXPECT_EQ(writes(), before + 1) << "one write for all of them";
  EXPECT_EQ(vault.list().size(), 3u);
  EXPECT_EQ(item(mail).at("trashed"), 5 * kDay);
  EXPECT_EQ(item(mail).at("pass"), "secret-1") << "the rest of the item is kept";
  EXPECT_FALSE(item(bank).contains("trashed"));
  EXPECT_TRUE(vault.stored().entries[0].dirty) << "trashing is an edit that syncs";
  EXPECT_EQ(std::string_view(vault.exportCSV()),
            "name,url,username,password,note\n\"bank\",\"\",\"\",\"secret-2\",\"\"\n");

  EXPECT_EQ(vault.trash({mail}, 9 * kDay), 0u) << "already there: its time stays";
  EXPECT_EQ(item(mail).at("trashed"), 5 * kDay);

  // `bank` is not in the trash, so it is passed over without refusing the call.
  EXPECT_EQ(vault.restore({otp, bank}), 1u);
  EXPECT_FALSE(item(otp).contains("trashed"));

  // A second vault on the same files shows that the marks reached the file, not just memory.
  Vault reread("/data/vault.json", files);
  reread.unlock(kPassword);
  EXPECT_EQ(reread.list(), vault.list());

  vault.lock();
  EXPECT_EQ(errorOf([&] { vault.trash({bank}, 0); }), "Хранилище закрыто");
  EXPECT_EQ(errorOf([&] { vault.restore({mail}); }), "Хранилище закрыто");
}

TEST_F(TrashTest, RestoringWhatIsGoneForGoodRefusesTheWholeCall) {
  const std::string note = vault.save(login("note"));
  const std::string kept = vault.save(login("kept"));
  vault.trash({note, kept}, kDay);
  vault.deleteItems({note});  // the trash emptied of it before an undo
  const Stored stored = vault.stored();
  const std::size_t before = writes();
  // The error depends on how many ids were given and whether some could still be restored; an id
  // that never existed counts as gone.
  const struct {
    std::vector<std::string> ids;
    std::string_view error;
  } cases[] = {
      {{note}, Vault::kGoneForGood},
      {{"never-here"}, Vault::kGoneForGood},
      {{note, "never-here"}, Vault::kAllGoneForGood},
      {{kept, note}, Vault::kSomeGoneForGood},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { vault.restore(c.ids); }), c.error) << c.ids.size();
  }
  EXPECT_EQ(vault.stored(), stored) << "nothing restored";
  EXPECT_EQ(writes(), before);
  EXPECT_EQ(vault.restore({kept}), 1u);
}

TEST_F(TrashTest, ItemsOfAKindThisVersionDoesNotKnowGoToTheTrashAndBack) {
  // A newer version's item, as a sync brings it in.
  const Vault::KeyParams params = vault.keyParams();
  // The entry has to open under the vault's own key, hence its salt and iteration count.
  const Crypto::Key key = Crypto::key(kPassword, params.salt, params.iter);
  const std::string card = "card-from-a-newer-version";
  const std::string sealed = R"({"t":"card","title":"Visa","number":"4111"})";
  // Placed directly in the document because save refuses this type, as the end of the test shows.
  // Sequence number 7 and a clear dirty flag make it look like a record the account already holds.
  VaultTestAccess::edit(vault, [&](Stored& s) {
    s.entries.push_back(Entry{card, "vault",
                              Crypto::seal(asBytes(sealed), key, Crypto::aad(card, "vault")), 1,
                              false, false, 7});
  });
  vault.unlock(kPassword);
  const std::string mail = vault.save(login("mail"));

  EXPECT_EQ(vault.trash({card, mail}, kDay), 2u) << "one such id holds up nothing";
  EXPECT_EQ(item(card).at("trashed"), kDay);
  EXPECT_EQ(item(card).at("number"), "4111");
  EXPECT_EQ(item(mail).at("trashed"), kDay);
  const Entry& entry = vault.stored().entries[*vault.findEntry(card)];
  EXPECT_EQ(entry.coll, "vault");
  // The acknowledged number survives the edit, which shows in the dirty flag instead.
  EXPECT_EQ(entry.seq, 7);
  EXPECT_TRUE(entry.dirty) << "an edit that syncs";

  EXPECT_EQ(vault.restore({card}), 1u);
  EXPECT_FALSE(item(card).contains("trashed"));
  EXPECT_EQ(item(card).at("title"), "Visa");

  Item edited = item(card);
  edited["title"] = "Mastercard";
  EXPECT_EQ(errorOf([&] { vault.save(edited); }), "Неизвестный тип записи")
      << "saving such an item stays refused";
}

TEST_F(TrashTest, AWriteThatFailsTakesBackTheWholeBatch) {
  const std::string a = vault.save(login("a"));
  const std::string b = vault.save(login("b"));
  const Stored stored = vault.stored();
  const std::vector<Item> listed = vault.list();

  // Covers one failing write: the later trash succeeds with no reset, so the failure is set anew
  // before each call that should fail.
  files.fail(MemoryFileSystem::Op::kAppend, ENOSPC);
  EXPECT_EQ(errorOf([&] {
              vault.trash({a, b}, kDay);
            }),
            "Не удалось сохранить хранилище: нет места на диске");
  EXPECT_EQ(vault.stored(), stored);
  // The opened items must go back along with the stored document, or the list would show a trash
  // that was not saved.
  EXPECT_EQ(vault.list(), listed);

  vault.trash({a, b}, kDay);
  const Stored trashed = vault.stored();
  files.fail(MemoryFileSystem::Op::kAppend, ENOSPC);
  EXPECT_NE(errorOf([&] { vault.restore({a, b}); }), "");
  EXPECT_EQ(vault.stored(), trashed);
  files.fail(MemoryFileSystem::Op::kAppend, ENOSPC);
  EXPECT_NE(errorOf([&] { vault.deleteItems({a, b}); }), "");
  EXPECT_EQ(vault.stored(), trashed);
  EXPECT_EQ(vault.list().size(), 2u);
}

TEST_F(TrashTest, PurgeDeletesForGoodOnlyWhatLayThereOverThirtyDays) {
  const std::string old = vault.save(login("old"));
  const std::string recent = vault.save(login("recent"));
  const std::string kept = vault.save(login("kept"));
  Item odd = login("odd time");
  odd["trashed"] = "yesterday";  // in the trash, but with no time to count from
  const std::string oddId = vault.save(odd);
  vault.trash({old}, 10 * kDay);
  vault.trash({recent}, 11 * kDay);

  // `old` went in on day 10 and `recent` on day 11, so the limit for `old` falls on day 40. One
  // millisecond later it goes, while `recent` has lain there about 29 days.
  EXPECT_EQ(vault.purgeTrash(10 * kDay + kTrashKeepMillis), 0u) << "exactly 30 days is not over";
  EXPECT_EQ(vault.purgeTrash(10 * kDay + kTrashKeepMillis + 1), 1u);
  // Purging leaves the entry behind, marked deleted and dirty, so that the deletion can be pushed.
  const Entry& tomb = vault.stored().entries[*vault.findEntry(old)];
  EXPECT_TRUE(tomb.deleted);
  EXPECT_TRUE(tomb.dirty);
  EXPECT_EQ(vault.list().size(), 3u);
  EXPECT_EQ(item(recent).at("trashed"), 11 * kDay);

  const std::size_t before = writes();
  // By day 100 `recent` has been in the trash for 89 days. `odd` has no usable time and `kept` is
  // not in the trash, so both remain.
  EXPECT_EQ(vault.purgeTrash(100 * kDay), 1u);
  EXPECT_EQ(vault.purgeTrash(100 * kDay), 0u);
  EXPECT_EQ(writes(), before + 1) << "nothing to purge writes nothing";
  EXPECT_EQ(vault.list().size(), 2u);
  EXPECT_TRUE(vault.findEntry(kept));
  EXPECT_TRUE(vault.findEntry(oddId));

  // Trashed at time 0 and so long overdue by day 100: the 0 below comes from the lock, not from
  // the item's age.
  vault.trash({kept}, 0);
  vault.lock();
  EXPECT_EQ(vault.purgeTrash(100 * kDay), 0u) << "while locked nothing is known about the trash";
}

TEST_F(TrashTest, DeletingManyForGoodWritesOnce) {
  const std::string a = vault.save(login("a"));
  const std::string b = vault.save(login("b"));
  const std::size_t before = writes();
  vault.deleteItems({a, "unknown", b});
  EXPECT_EQ(writes(), before + 1);
  EXPECT_TRUE(vault.list().empty());
  // An unknown id is ignored here, whereas restore refuses it; with nothing to delete there is no
  // write.
  vault.deleteItems({"unknown"});
  EXPECT_EQ(writes(), before + 1);
}

}  // namespace
}  // namespace tainik

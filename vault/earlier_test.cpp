// Changes made here and not yet sent when another device changed the master password: they stay,
// sealed under the old key, until the old password opens them again.
#include <gtest/gtest.h>

#include "platform/memory/memory_file_system.hpp"
#include "vault/vault_test_support.hpp"

namespace tainik {
namespace {

const std::filesystem::path kFile = "/data/vault.json";
constexpr const char* kNewPassword = "changed elsewhere";
constexpr const char* kNoSpace = "Не удалось сохранить хранилище: нет места на диске";

// Holds a vault on an in-memory file system, so a test can reopen the same file, limit its space
// and compare its contents.
class EarlierTest : public ::testing::Test {
 protected:
  // A vault whose header another device replaced while "unsent" (and a deletion) had not been
  // sent yet; "sent" had.
  void replacedElsewhere() {
    vault.create(kPassword);
    const std::string sent = vault.save(login("sent"));
    // Marks the entry as the service would leave it after a sync. If it stayed dirty, adoptHeader
    // would keep it as unsent.
    VaultTestAccess::edit(vault, [](Stored& s) {
      s.entries[0].dirty = false;
      s.entries[0].seq = 1;
    });
    unsent = vault.save(login("unsent", "old secret"));
    // Saved and then deleted, which leaves a dirty tombstone in the entries.
    gone = vault.save(login("gone"));
    vault.deleteItem(gone);
    // Copied before adoptHeader, which puts the new header in its place.
    oldHeader = *vault.stored().meta;
    vault.adoptHeader(Vault::makeMeta(kNewPassword).meta);
    vault.persist();
  }
  // The id must exist, as the result of findEntry is dereferenced unchecked. The reference points
  // into the vault's own entries, so a test that needs the earlier state copies it.
  const Entry& entry(const Vault& v, const std::string& id) const {
    return v.stored().entries[*v.findEntry(id)];
  }

  // Stands before the vault because members are built in the order they are declared, and the
  // vault is constructed from it.
  MemoryFileSystem files;
  Vault vault{kFile, files};
  std::string unsent;
  std::string gone;
  Meta oldHeader;
};

TEST_F(EarlierTest, UnsentChangesWaitForTheOldPassword) {
  replacedElsewhere();
  EXPECT_TRUE(vault.locked());
  // The two left are the unsent login and the tombstone; the sent login is dropped.
  ASSERT_EQ(vault.stored().entries.size(), 2u) << "what was sent comes again from the service";
  EXPECT_TRUE(entry(vault, unsent).stale);
  EXPECT_FALSE(entry(vault, gone).stale) << "a tombstone holds nothing to open";
  EXPECT_EQ(vault.stored().earlier, std::vector<Meta>{oldHeader});

  Vault reread(kFile, files);
  EXPECT_EQ(reread.stored(), vault.stored()) << "all of it is in the file";
  reread.unlock(kNewPassword);
  // The new password opens the vault, but the stale entry is sealed under the old key, so it is
  // counted as skipped instead of listed.
  EXPECT_TRUE(reread.list().empty());
  EXPECT_EQ(reread.skipped(), 1u);
  EXPECT_EQ(reread.staleCount(), 1u);

  // The current password is refused as well: it opens the present header, not one of the earlier
  // ones.
  for (const char* wrong : {"wrong password", kNewPassword}) {
    EXPECT_EQ(errorOf([&] { Vault::proveEarlier(reread.stored().earlier, wrong); }),
              Vault::kNotEarlier);
  }
  // A copy, since recovery changes the entry in place and the time has to be compared with its
  // former value.
  const Entry before = entry(reread, unsent);
  EXPECT_EQ(reread.recoverEarlier(Vault::proveEarlier(reread.stored().earlier, kPassword)), 1u);
  ASSERT_EQ(reread.list().size(), 1u);
  EXPECT_EQ(reread.list()[0].at("pass"), "old secret");
  const Entry& after = entry(reread, unsent);
  EXPECT_TRUE(after.dirty);
  EXPECT_FALSE(after.stale);
  EXPECT_EQ(after.updated, before.updated)
      << "as new as when it was made, no newer: it must not beat a later edit made elsewhere";
  EXPECT_EQ(reread.stored().earlier, std::vector<Meta>{oldHeader})
      << "kept: a record another device sealed under it may still arrive";
  EXPECT_EQ(reread.skipped(), 0u);
  EXPECT_EQ(decodeStored(*files.contents(kFile)), reread.stored());

  reread.lock();
  // Only the new password is given here, so the entry can be listed only if recovery sealed it
  // again under the current key.
  reread.unlock(kNewPassword);
  EXPECT_EQ(reread.list().size(), 1u) << "sealed under the current key now";
}

TEST_F(EarlierTest, TwoChangesElsewhereKeepBothHeaders) {
  replacedElsewhere();
  const Meta second = *vault.stored().meta;
  // The key has to be derived before the next adoptHeader, because keyParams then describes the
  // third header.
  const Crypto::Key secondKey = [&] {
    const auto params = vault.keyParams();
    return Crypto::key(kNewPassword, params.salt, params.iter);
  }();
  vault.adoptHeader(Vault::makeMeta("third password").meta);
  // Headers pile up oldest first, and the one being replaced goes to the end.
  EXPECT_EQ(vault.stored().earlier, (std::vector<Meta>{oldHeader, second}));
  vault.unlock("third password");
  // The header and key are paired by hand here, where the other calls take the pair from
  // proveEarlier. The stale entry belongs to the first header, so this recovers 0 and leaves it
  // stale.
  EXPECT_EQ(vault.recoverEarlier({second, secondKey}), 0u) << "nothing was sealed under it";
  EXPECT_EQ(vault.stored().earlier, (std::vector<Meta>{oldHeader, second}));
  EXPECT_EQ(vault.staleCount(), 1u);
  EXPECT_EQ(vault.recoverEarlier(Vault::proveEarlier(vault.stored().earlier, kPassword)), 1u);
  EXPECT_EQ(vault.list().size(), 1u);

  // With no dirty entry left, the change below shows that a header is kept even when nothing here
  // still depends on it.
  VaultTestAccess::edit(vault, [](Stored& s) {
    for (Entry& e : s.entries) e.dirty = false;  // all sent
  });
  const Meta third = *vault.stored().meta;
  vault.adoptHeader(Vault::makeMeta("fourth password").meta);
  EXPECT_EQ(vault.stored().earlier, (std::vector<Meta>{oldHeader, second, third}))
      << "nothing unsent, but records sealed under any of them may still come from others";
}

TEST_F(EarlierTest, ARecoveryThatCannotBeWrittenIsTakenBack) {
  replacedElsewhere();
  vault.unlock(kNewPassword);
  const Stored before = vault.stored();
  const auto found = Vault::proveEarlier(vault.stored().earlier, kPassword);
  // The capacity is set to exactly what is in use, so the next write finds no room.
  files.setCapacity(files.used());
  EXPECT_EQ(errorOf([&] { vault.recoverEarlier(found); }), kNoSpace);
  // Entries, earlier headers, the listed items and the skipped count all return to their state
  // before the call, so the same proof works once there is space.
  EXPECT_EQ(vault.stored(), before);
  EXPECT_TRUE(vault.list().empty());
  EXPECT_EQ(vault.skipped(), 1u);
  files.heal();
  EXPECT_EQ(vault.recoverEarlier(found), 1u);
}

TEST_F(EarlierTest, APasswordChangeReSealsWhatItsKeyOpens) {
  // An entry that opens but is no item here (as a newer program might write it) is sealed again
  // as it is; a stale one keeps its earlier header.
  replacedElsewhere();
  vault.unlock(kNewPassword);
  const std::string foreign = "0123456789abcdef01234567";
  // The payload is a JSON array where an item is an object. It is sealed under the current key,
  // derived from the vault's own parameters, so the password change can open it.
  VaultTestAccess::edit(vault, [&](Stored& s) {
    const auto params = vault.keyParams();
    const Crypto::Key key = Crypto::key(kNewPassword, params.salt, params.iter);
    s.entries.push_back({foreign, "vault",
                         Crypto::seal(asBytes("[1,2]"), key, Crypto::aad(foreign, "vault")), 1,
                         false, false, 3});
  });
  const Entry staleBefore = entry(vault, unsent);
  const Meta second = *vault.stored().meta;
  vault.changePassword(kNewPassword, "yet another one");

  const auto params = vault.keyParams();
  const Crypto::Key key = Crypto::key("yet another one", params.salt, params.iter);
  // Opened with the new key and the same id and collection, which shows that the bytes inside
  // survived unchanged.
  EXPECT_EQ(asText(Crypto::open(entry(vault, foreign).blob, key, Crypto::aad(foreign, "vault"))),
            "[1,2]");
  EXPECT_TRUE(entry(vault, foreign).dirty);
  // The current key cannot open this one, so it is left untouched, and its header must stay in the
  // list for the recovery at the end.
  EXPECT_EQ(entry(vault, unsent), staleBefore);
  // A password change made here keeps the replaced header too, just as one adopted from elsewhere
  // does.
  EXPECT_EQ(vault.stored().earlier, (std::vector<Meta>{oldHeader, second}));
  EXPECT_EQ(vault.recoverEarlier(Vault::proveEarlier(vault.stored().earlier, kPassword)), 1u);
}

}  // namespace
}  // namespace tainik

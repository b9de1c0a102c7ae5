/*
 * Steps a manual clock to check that a tick turns items trashed for more than 30 days into
 * tombstones, and that a locked vault keeps its trash until it is unlocked. Both tests save logins
 * through the engine, trash them, advance the loop and then read the vault's list or stored
 * entries.
 */
#include "engine/engine_test_support.hpp"

namespace tainik {
namespace {

Item login(const std::string& title) {
  Item item;
  item["t"] = "login";
  item["title"] = title;
  return item;
}

// False also for an id the list lacks, so a false answer alone does not tell a restored item from
// a removed one.
bool inTrash(Engine& e, const std::string& id) {
  for (const Item& item : e.vault.list()) {
    if (item.at("id").as_string() == id) return item.contains("trashed");
  }
  return false;
}

TEST_F(EngineTest, TheTickEmptiesTheTrashAfterThirtyDays) {
  Engine& e = created();
  e.set("autolock", 0);
  e.start();
  const std::string gone = e.save(login("gone"));
  const std::string later = e.save(login("later"));
  const std::string kept = e.save(login("kept"));
  loop.advance(15);  // trashed right after a tick
  const double active = e.lastActivity();
  EXPECT_EQ(e.trash({gone}), 1u);
  EXPECT_GT(e.lastActivity(), active) << "trashing is the user's doing";
  EXPECT_EQ(e.vault.list()[0].at("trashed"), Vault::millisFromSeconds(loop.now()));
  loop.advance(15);
  EXPECT_EQ(e.trash({later}), 1u);

  // `gone` has now been in the trash for exactly 30 days and `later` for 15 seconds less; the
  // limit itself does not count as expired.
  loop.advance(30 * 86400 - 15);  // the tick exactly 30 days after the first went
  EXPECT_TRUE(inTrash(e, gone));
  const double untouched = e.lastActivity();
  loop.advance(15);
  const Entry& tomb = e.vault.stored().entries[*e.vault.findEntry(gone)];
  EXPECT_TRUE(tomb.deleted);
  EXPECT_TRUE(tomb.dirty) << "a tombstone to send";
  EXPECT_TRUE(inTrash(e, later)) << "exactly 30 days";
  EXPECT_EQ(e.lastActivity(), untouched) << "emptying the trash is no activity";

  // `kept` was never trashed, so it adds nothing to the count.
  EXPECT_EQ(e.restore({later, kept}), 1u);
  loop.advance(86400);
  EXPECT_FALSE(inTrash(e, later));
  EXPECT_EQ(e.vault.list().size(), 2u);
  EXPECT_EQ(e.snapshot().at("items").as_array().size(), 2u);
}

TEST_F(EngineTest, ALockedVaultKeepsItsTrashUntilItIsOpened) {
  Engine& e = created();
  e.set("autolock", 0);
  e.start();
  const std::string id = e.save(login("a"));
  e.trash({id});
  e.lock();
  loop.advance(31 * 86400);
  // The vault holds a single item, so index 0 is the trashed one.
  EXPECT_FALSE(e.vault.stored().entries[0].deleted);
  EXPECT_EQ(finish([&](auto done) { e.unlock(kMasterPassword, done); }), "");
  loop.advance(15);
  EXPECT_TRUE(e.vault.stored().entries[0].deleted);
}

}  // namespace
}  // namespace tainik

/*
 * Runs a table of changes against one vault and checks after each that the list's text and the
 * revision either both changed or both stayed. The cases form one story and must keep their order:
 * later ones use the id, the record and the password that earlier ones left behind.
 */
#include <gtest/gtest.h>

#include <functional>

#include "vault/vault_test_support.hpp"

namespace tainik {
namespace {

using ItemsRevisionTest = VaultTest;

// Whoever shows the items trusts an unchanged revision to mean unchanged items, so every way the
// list can change must move it; what leaves the list as it is need not.
TEST_F(ItemsRevisionTest, EveryChangeToTheListMovesTheRevisionAndNothingElseDoes) {
  Vault& v = created();
  const Vault::KeyParams params = v.keyParams();
  // Derived from the first password, so it fits pulled records only until the vault is rekeyed,
  // which comes later in the table.
  const Crypto::Key key = Crypto::key(kPassword, params.salt, params.iter);
  const auto pulled = [&](const std::string& id, std::int64_t seq) {
    return RemoteItem{id, seq, Vault::now(), false,
                      Crypto::seal(asBytes(std::string_view(R"({"t":"note","title":"pulled"})")),
                                   key, Crypto::aad(id, "vault"))};
  };
  // Filled by the first case. The lambdas capture it by reference, so later cases read the id when
  // they run, not while the table is being built, when it is still empty.
  std::string first;
  const auto listText = [&] {
    SecretString text;
    v.appendListJson(text);
    return std::string(text);
  };

  struct Case {
    const char* name;
    std::function<void()> change;
    bool listChanges;
  };
  // `listChanges` is the answer expected for the text and for the revision alike. The last unlock
  // needs the password set by the rekey two cases before it.
  const Case cases[] = {
      {"a new item is saved", [&] { first = v.save(login("Почта")); }, true},
      {"an item is saved over",
       [&] {
         Item item = login("Почта", "new");
         item["id"] = first;
         v.save(std::move(item));
       },
       true},
      {"an unknown id is deleted", [&] { v.deleteItem("nothing-like-it"); }, false},
      {"the file is written again", [&] { v.persist(); }, false},
      {"an item is deleted", [&] { v.deleteItem(first); }, true},
      {"rows are imported",
       [&] { v.importCSV("name,url,username,password\nBank,https://bank.test,alice,pw-1\n"); },
       true},
      {"a record arrives from the account", [&] { v.applyRemote("vault", {pulled("r1", 7)}, 7); },
       true},
      {"the same record comes back", [&] { v.applyRemote("vault", {pulled("r1", 7)}, 7); }, false},
      {"the pushed changes are confirmed",
       [&] {
         // Plays the account's answer to a push: the dirty entries are copied, and their ids come
         // back numbered 100, 101 and so on, in the same order.
         std::vector<Entry> sent;
         std::vector<Pushed> results;
         for (const Entry& e : v.stored().entries) {
           if (!e.dirty) continue;
           sent.push_back(e);
           results.push_back(Pushed{e.id, 100 + static_cast<std::int64_t>(results.size())});
         }
         v.confirmPushed("vault", sent, results, std::nullopt);
       },
       false},
      {"every item is sealed under a new password",
       [&] { v.rekey(Vault::makeMeta("another horse")); }, false},
      {"the vault locks", [&] { v.lock(); }, true},
      {"the vault unlocks", [&] { v.unlock("another horse"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = listText();
    const std::uint64_t revision = v.itemsRevision();
    c.change();
    EXPECT_EQ(listText() != before, c.listChanges);
    // Equality is checked in both directions, so a revision that moves without need fails the test
    // too.
    EXPECT_EQ(v.itemsRevision() != revision, c.listChanges);
  }
  // The second Vault reads the same file, yet must not share a revision with the first.
  EXPECT_NE(Vault(file()).itemsRevision(), v.itemsRevision()) << "a vault read again";
}

}  // namespace
}  // namespace tainik

/*
 * Checks what saving does to an item's `history` and `created`, through a real vault and not by
 * calling keepPast directly. A save whose id is already in the vault replaces that item, so its
 * past comes from the stored one. A save with no id, or with an unknown one, makes a new item that
 * may bring a past of its own. Each test therefore saves first, carries the id over, saves again
 * and reads the outcome from list().
 */
#include "vault/item_past.hpp"

#include <gtest/gtest.h>

#include "vault/vault_test_support.hpp"

namespace tainik {
namespace {

using ItemPastTest = VaultTest;

json::object entry(std::string_view pass, std::int64_t replaced) {
  return json::object{{"pass", pass}, {"replaced", replaced}};
}

// The passwords of an item's history, newest first.
std::vector<std::string> passes(const Item& item) {
  // An item without the key gives an empty list, so "no history" and "empty history" compare equal
  // here.
  std::vector<std::string> out;
  if (const json::value* h = item.if_contains("history")) {
    for (const json::value& e : h->as_array()) out.push_back(str(e.at("pass")));
  }
  return out;
}

TEST_F(ItemPastTest, ALoginKeepsItsLastTwentyPasswordsNewestFirst) {
  Vault& v = created();
  Item item = login("mail", "pass-0");
  // Without the id each later save would make another login and no history would grow.
  item["id"] = v.save(item);
  // The 25 changes push out pass-0 to pass-24 in turn. The newest 20 of them are pass-24 down to
  // pass-5, and pass-25 is the current password.
  for (int i = 1; i <= 25; ++i) {
    item["pass"] = "pass-" + std::to_string(i);
    v.save(item);
    const Item saved = v.list()[0];
    EXPECT_EQ(saved.at("history").as_array()[0].at("replaced"), saved.at("updated"))
        << "replaced when the new password was saved";
  }
  const Item saved = v.list()[0];
  const std::vector<std::string> history = passes(saved);
  ASSERT_EQ(history.size(), kHistoryLimit);
  EXPECT_EQ(history.front(), "pass-24");
  EXPECT_EQ(history.back(), "pass-5");
  EXPECT_EQ(saved.at("pass"), "pass-25");
}

TEST_F(ItemPastTest, WhichSavesAddToTheHistory) {
  struct Case {
    const char* what;
    Item before;
    Item after;
    std::vector<std::string> history;
  };
  Item note;
  note["t"] = "note";
  // The note has a differing password too, so it is its type alone that keeps "a" out of the
  // history.
  note["pass"] = "not a login's";
  Item noPass = login("x");
  noPass.erase("pass");
  Item numberPass = login("x");
  numberPass["pass"] = 5;
  const Case cases[] = {
      {"the same password", login("x", "a"), login("renamed", "a"), {}},
      {"a changed password", login("x", "a"), login("x", "b"), {"a"}},
      {"the password removed", login("x", "a"), noPass, {"a"}},
      {"no earlier password", login("x", ""), login("x", "b"), {}},
      {"an earlier password that is no text", numberPass, login("x", "b"), {}},
      {"not a login now", login("x", "a"), note, {}},
  };
  Vault& v = created();
  for (const Case& c : cases) {
    Item before = c.before;
    const std::string id = v.save(before);
    Item after = c.after;
    after["id"] = id;
    v.save(after);
    // The vault is shared by all the cases and fills up as they run, so the item is looked up by
    // id and not by position.
    Item saved;
    for (const Item& i : v.list()) {
      if (str(i.at("id")) == id) saved = i;
    }
    EXPECT_EQ(passes(saved), c.history) << c.what;
  }
}

TEST_F(ItemPastTest, ThePageCanNeitherForgeNorLoseTheHistoryOfAnItem) {
  Vault& v = created();
  Item item = login("mail", "old");
  item["id"] = v.save(item);
  item["pass"] = "new";
  v.save(item);
  ASSERT_EQ(passes(v.list()[0]), std::vector<std::string>{"old"});

  Item forged = v.list()[0];
  // The entry is well-formed, so it is refused because the item already exists and not because of
  // its shape.
  forged["history"] = json::array{entry("planted", 1)};
  v.save(forged);
  EXPECT_EQ(passes(v.list()[0]), std::vector<std::string>{"old"});
  forged.erase("history");
  v.save(forged);
  EXPECT_EQ(passes(v.list()[0]), std::vector<std::string>{"old"}) << "a page that drops it";
}

TEST_F(ItemPastTest, ANewEntryKeepsAWellFormedHistoryOfItsOwn) {
  Vault& v = created();
  Item restored = login("from a backup", "now");
  json::array history{entry("fine", 5), json::object{{"pass", 7}, {"replaced", 6}},
                      json::object{{"pass", "no time"}}, "not an entry",
                      json::object{{"pass", "extra"}, {"replaced", 4}, {"more", true}}};
  // Two of the five entries above are well-formed. The malformed ones take up no room, so 18 of
  // the 30 fillers fit before the limit of 20.
  for (int i = 0; i < 30; ++i) history.push_back(entry("filler", 3));
  restored["history"] = history;
  // The vault does not know this id, so there is no previous item and the history brought along
  // counts.
  restored["id"] = "restored-id";
  v.save(restored);
  const Item saved = v.list()[0];
  const json::array& kept = saved.at("history").as_array();
  ASSERT_EQ(kept.size(), kHistoryLimit);
  EXPECT_EQ(kept[0], entry("fine", 5));
  EXPECT_EQ(kept[1], entry("extra", 4)) << "only a password and a time are carried";
  EXPECT_EQ(kept[2], entry("filler", 3));

  Item bad = login("no history");
  bad["history"] = "junk";
  const std::string id = v.save(bad);
  EXPECT_FALSE(v.list()[1].contains("history")) << id;
}

TEST_F(ItemPastTest, CreatedIsSetOnceWhenTheEntryIsMade) {
  Vault& v = created();
  Item item = login("a");
  item["id"] = v.save(item);
  const json::value made = v.list()[0].at("created");
  // Both come from the time of the same save.
  EXPECT_EQ(made, v.list()[0].at("updated"));

  item.erase("created");
  v.save(item);
  EXPECT_EQ(v.list()[0].at("created"), made) << "a page that forgets it";
  item["created"] = 1;
  v.save(item);
  EXPECT_EQ(v.list()[0].at("created"), made) << "a page that changes it";
  // The time given, 1000, is far from the real one, so it would show if the trash touched
  // `created`.
  v.trash({str(item.at("id"))}, 1000);
  v.restore({str(item.at("id"))});
  EXPECT_EQ(v.list()[0].at("created"), made);

  Item imported = login("b");
  imported["created"] = 1234;
  v.save(imported);
  EXPECT_EQ(v.list()[1].at("created"), 1234) << "a new entry keeps a time it brings";
  Item odd = login("c");
  odd["created"] = "yesterday";
  v.save(odd);
  // Text is no whole number, so the time of the save takes its place.
  EXPECT_EQ(v.list()[2].at("created"), v.list()[2].at("updated"));
}

}  // namespace
}  // namespace tainik

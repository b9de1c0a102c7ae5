/*
 * Tests saving, listing and deleting items through the vault's public calls, then compares up to
 * three views of the outcome: the list, the stored entries and the file. Most tests start from
 * created(), an open vault, and VaultTestAccess::edit sets entry fields directly where a test
 * needs a state that a sync would leave. sealedItem opens an entry's blob apart from the vault
 * under test, to show what was really sealed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "vault/vault_test_support.hpp"

namespace tainik {
namespace {

using ItemsTest = VaultTest;

// The sealed JSON of an entry, opened with the vault's password.
json::object sealedItem(const std::filesystem::path& file, const Entry& entry) {
  Vault v(file);
  const Vault::KeyParams params = v.keyParams();
  const Crypto::Key key = Crypto::key(kPassword, params.salt, params.iter);
  // The id and collection go in as associated data, so the blob opens only under the pair it was
  // sealed with. The key comes from kPassword, so this suits vaults still on that password.
  return json::parse(asText(Crypto::open(entry.blob, key, Crypto::aad(entry.id, entry.coll))))
      .as_object();
}

TEST_F(ItemsTest, SaveMakesAnIdAndListAddsTheRecordFields) {
  Vault& v = created();
  Item item = login("a");
  // The caller's `coll` and `updated` must lose to the entry's own values, while a member the
  // vault does not know, `extra`, must come through whole.
  item["coll"] = "ignored";
  item["updated"] = 1;
  item["extra"] = json::array{1, "two"};
  const std::string id = v.save(item);
  EXPECT_EQ(id.size(), 24u);
  EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  })) << id;

  const auto items = v.list();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(str(items[0].at("id")), id);
  EXPECT_EQ(items[0].at("coll"), "vault");
  EXPECT_EQ(items[0].at("updated"), v.stored().entries[0].updated);
  EXPECT_EQ(items[0].at("extra"), (json::array{1, "two"}));

  const Entry& entry = v.stored().entries[0];
  EXPECT_TRUE(entry.dirty);
  EXPECT_EQ(entry.seq, 0);
  // These three belong to the entry and are added when the list is made, so the sealed JSON must
  // not carry a second copy that could disagree.
  const json::object sealed = sealedItem(file(), entry);
  EXPECT_FALSE(sealed.contains("id"));
  EXPECT_FALSE(sealed.contains("coll"));
  EXPECT_FALSE(sealed.contains("updated"));
  EXPECT_EQ(sealed.at("title"), "a");
  EXPECT_EQ(onDisk(), v.stored());
}

TEST_F(ItemsTest, WhichIdASaveUses) {
  Vault& v = created();
  const std::string first = v.save(login("first"));
  // Makes the entry look already synced, with a number and nothing to push. The edit below must
  // then keep seq 9 and mark it dirty again.
  VaultTestAccess::edit(v, [&](Stored& s) { s.entries[0].seq = 9; });
  VaultTestAccess::edit(v, [&](Stored& s) { s.entries[0].dirty = false; });
  v.save(login("second"));

  Item replace = login("first, edited");
  replace["id"] = first;
  EXPECT_EQ(v.save(replace), first);
  ASSERT_EQ(v.stored().entries.size(), 2u);
  EXPECT_EQ(v.stored().entries[0].id, first) << "an edit keeps its place";
  EXPECT_EQ(v.stored().entries[0].seq, 9);
  EXPECT_TRUE(v.stored().entries[0].dirty);
  EXPECT_EQ(v.list()[0].at("title"), "first, edited");

  // Missing, empty or not a string: a new id each time.
  for (std::optional<json::value> id :
       {std::optional<json::value>(), std::optional<json::value>(nullptr),
        std::optional<json::value>(42), std::optional<json::value>("")}) {
    Item fresh = login("fresh");
    // The first case has no value and leaves the key out; the second holds a JSON null, which is
    // put in.
    if (id) fresh["id"] = *id;
    const std::string made = v.save(fresh);
    EXPECT_EQ(made.size(), 24u);
    EXPECT_NE(made, first);
    EXPECT_EQ(v.stored().entries.back().id, made);
  }
  // An id the vault does not know is taken as given and appended as a new entry with seq 0. 200
  // characters is the longest accepted: the next test has 201 refused.
  for (const std::string& id : {std::string("from-elsewhere"), std::string(200, 'x')}) {
    Item given = login("given");
    given["id"] = id;
    EXPECT_EQ(v.save(given), id);
    EXPECT_EQ(v.stored().entries.back().id, id);
    EXPECT_EQ(v.stored().entries.back().seq, 0);
  }
}

TEST_F(ItemsTest, IdsTheAccountServiceWouldRefuseAreRefused) {
  Vault& v = created();
  v.save(login("kept"));
  const Stored before = v.stored();
  // The local name hides the fixture's file(), hence this->file() here and below.
  const std::string file = *readFile(this->file());
  for (const std::string& id : {std::string(201, 'x'), std::string("_meta")}) {
    Item item = login("bad");
    item["id"] = id;
    EXPECT_EQ(errorOf([&] { v.save(item); }), "Неверный идентификатор записи") << id.size();
  }
  EXPECT_EQ(v.stored(), before);
  EXPECT_EQ(v.list().size(), 1u);
  EXPECT_EQ(readFile(this->file()), file);
}

TEST_F(ItemsTest, SaveRefusals) {
  // Before created() there is no open vault, and the refusal is the same as after lock() at the
  // end.
  EXPECT_EQ(errorOf([&] { vault_.save(login("a")); }), "Хранилище закрыто");
  Vault& v = created();
  const Stored before = v.stored();
  // The kind must be there, be a string and match in case: "Login" is not "login".
  Item capital = login("a");
  capital["t"] = "Login";
  Item none = login("a");
  none.erase("t");
  Item number = login("a");
  number["t"] = 1;
  for (const Item& item : {capital, none, number}) {
    EXPECT_EQ(errorOf([&] { v.save(item); }), "Неизвестный тип записи");
  }
  // Sealed as `Infinity`, such an item would not parse after the next unlock.
  for (const char* text : {R"({"t":"login","n":1e400})", R"({"t":"note","a":[{"b":-1e999}]})"}) {
    // Both numbers are too large for a double. The second is negative and sits in an object inside
    // an array, so a check of top-level members alone would miss it.
    EXPECT_EQ(errorOf([&] { v.save(json::parse(text).as_object()); }),
              "Запись содержит число вне допустимого диапазона")
        << text;
  }
  EXPECT_EQ(v.stored(), before);
  v.lock();
  EXPECT_EQ(errorOf([&] { v.save(login("a")); }), "Хранилище закрыто");
}

// Plaintext sealed elsewhere (another device, another program) reaches the lists as it was
// written there, not as this program would write it.
TEST_F(ItemsTest, ForeignPlaintext) {
  Vault& v = created();
  const Vault::KeyParams params = v.keyParams();
  const Crypto::Key key = Crypto::key(kPassword, params.salt, params.iter);
  const auto pulled = [&](const std::string& id, std::int64_t seq, const std::string& plaintext) {
    // Seals the text byte for byte, without passing it through this program's JSON writer, which
    // is the point of the test.
    return RemoteItem{id, seq, 1, false,
                      Crypto::seal(asBytes(plaintext), key, Crypto::aad(id, "vault"))};
  };
  // Numbers written shorter than this program writes them: the list text outgrows the sealed
  // blobs it is estimated from.
  std::string longer = R"({"t":"note","n":[1.5)";
  // One 1.5 and 2000 times 2.5 make the 2001 numbers expected below.
  for (int i = 0; i < 2000; ++i) longer += ",2.5";
  longer += "]}";
  v.applyRemote("vault",
                {pulled("longer", 1, longer),
                 pulled("infinite", 2, R"({"t":"login","title":"x","n":1e400})")},
                2);

  // appendListJson writes the items and the commas between them, so the caller supplies the
  // brackets.
  SecretString text("[");
  v.appendListJson(text);
  text += ']';
  const json::array listed = json::parse(text).as_array();
  ASSERT_EQ(listed.size(), 1u) << "an item JSON cannot write back stays out of the list";
  EXPECT_EQ(listed[0].at("id"), "longer");
  EXPECT_EQ(listed[0].at("n").as_array().size(), 2001u);
  EXPECT_EQ(listed[0].at("n").as_array().back(), 2.5);
  // The list as text and the list as objects must give the same item.
  EXPECT_EQ(json::value(listed[0].as_object()), json::value(v.list()[0]));

  // A copy, not a reference, so that the comparison after the lock and unlock is with the entry as
  // it was before them.
  const Entry kept = v.stored().entries.back();
  EXPECT_EQ(kept.id, "infinite");
  v.lock();
  v.unlock(kPassword);
  EXPECT_EQ(v.list().size(), 1u);
  EXPECT_EQ(v.stored().entries.back(), kept) << "the record itself stays as it came";
}

// A large list handed on in pieces reads the same as written whole, and no piece holds much
// more than the spill size: the pieces are what keeps a large vault's state event out of memory.
TEST_F(ItemsTest, ASpilledListIsTheWholeListInPieces) {
  Vault& v = created();
  std::string csv = "name,url,username,password,note\n";
  // Password and note alone give 140 bytes a row, 420000 in all; the ASSERT_GT below makes sure
  // that this is enough for several pieces.
  for (int i = 0; i < 3000; ++i) {
    csv += "Site " + std::to_string(i) + ",https://s.example,u," + std::string(40, 'p') + "," +
           std::string(100, 'n') + "\n";
  }
  v.importCSV(csv);

  SecretString whole;
  v.appendListJson(whole);
  ASSERT_GT(whole.size(), 2 * Vault::kSpillBytes);
  std::string pieces;
  std::size_t spills = 0;
  std::size_t largest = 0;
  SecretString out("[");
  v.appendListJson(out, [&](SecretString& written) {
    ++spills;
    largest = std::max(largest, written.size());
    pieces += written;
    // The receiver must empty the text. Left full, it would stay over the spill size and be handed
    // on again, old items included, after the next one.
    written.clear();
  });
  // What is left after the last spill is not handed to the callback and must be added by the
  // caller. The opening bracket went out with the first piece.
  pieces += out;
  EXPECT_EQ(pieces, "[" + std::string(whole));
  EXPECT_GE(spills, 2u);
  // The size is checked after an item is written, so a piece was still under the spill size before
  // its last item, and an item here takes far less than 4096 bytes.
  EXPECT_LT(largest, Vault::kSpillBytes + 4096) << "one item at most beyond the spill size";
}

TEST_F(ItemsTest, ChangingTheKindMovesTheCollection) {
  Vault& v = created();
  Item item = login("x");
  const std::string id = v.save(item);
  item["id"] = id;
  item["t"] = "totp";
  v.save(item);
  ASSERT_EQ(v.stored().entries.size(), 1u);
  EXPECT_EQ(v.stored().entries[0].coll, "totp");
  EXPECT_EQ(v.list()[0].at("coll"), "totp");
  // sealedItem opens the blob with the entry's new collection, so this also shows that the item
  // was sealed again under "totp" and not just relabelled.
  EXPECT_EQ(sealedItem(file(), v.stored().entries[0]).at("t"), "totp");
}

TEST_F(ItemsTest, DeleteLeavesATombstoneThatASaveRevives) {
  Vault& v = created();
  const std::string id = v.save(login("a"));
  // Stands for an entry the account has numbered. The number must outlast both the deletion and
  // the save that revives it.
  VaultTestAccess::edit(v, [&](Stored& s) { s.entries[0].seq = 4; });
  v.deleteItem(id);
  const Entry& tomb = v.stored().entries[0];
  EXPECT_TRUE(tomb.deleted);
  EXPECT_TRUE(tomb.dirty);
  // Equality with the whole object shows that nothing of the login, such as its title, is left in
  // the tombstone.
  EXPECT_EQ(sealedItem(file(), tomb), (json::object{{"stamp", tomb.updated}, {"deleted", true}}))
      << "the deletion is the vault key's, with its time";
  EXPECT_EQ(tomb.seq, 4);
  EXPECT_TRUE(v.list().empty());
  EXPECT_EQ(onDisk(), v.stored());

  Item again = login("back");
  // Saving under the deleted id reuses the tombstone's entry instead of adding a second one.
  again["id"] = id;
  v.save(again);
  EXPECT_FALSE(v.stored().entries[0].deleted);
  EXPECT_EQ(v.stored().entries[0].seq, 4);
  EXPECT_EQ(v.list().size(), 1u);
}

TEST_F(ItemsTest, DeleteWorksWhileLockedAndIgnoresUnknownIds) {
  Vault& v = created();
  const std::string id = v.save(login("a"));
  v.lock();
  const std::string before = *readFile(file());
  v.deleteItem("no-such-id");
  EXPECT_EQ(readFile(file()), before) << "an unknown id writes nothing";
  v.deleteItem(id);
  EXPECT_TRUE(v.locked());
  // Read back from the file, as the deletion has to be written at once even though the vault stays
  // locked.
  EXPECT_TRUE(onDisk().entries[0].deleted);
}

}  // namespace
}  // namespace tainik

// Whoever can write the hub's database holds every version of every record a device ever sent,
// and can hand any of them back under a later time and the next sequence number, or mark a
// record deleted. None of that may reach a device's items: each version's time and each deletion
// is sealed under the vault key, and a record that does not bear its own out is refused and said.
#include <gtest/gtest.h>

#include "service/testing/faulty_hub.hpp"
#include "vault/vault_test_access.hpp"
#include "vault/version_check.hpp"

namespace tainik {
namespace {

using testkit::AccountOnHub;
using testkit::Device;

constexpr const char* kPassword = "correct horse";

Item login(const std::string& title, const std::string& pass) {
  return Item{{"t", "login"}, {"title", title}, {"pass", pass}};
}

std::string passOf(const Vault& v, const std::string& id) {
  for (const Item& item : v.list()) {
    if (item.at("id").as_string() == id) return std::string(item.at("pass").as_string());
  }
  return "<not listed>";
}

// A device that synced Bank and Mail, then changed Bank's password and synced again.
struct Scene {
  Scene() {
    a.vault.create(kPassword);
    bank = a.vault.save(login("Bank", "first"));
    mail = a.vault.save(login("Mail", "mail"));
    a.synced();
    firstBank = held("vault", bank);
    Item changed = login("Bank", "second");
    changed["id"] = bank;
    a.vault.save(changed);
    a.synced();
  }

  // The record as the hub's database holds it now.
  Record held(const std::string& coll, const std::string& id) {
    return *hub.store().record(hub.accountId(), coll, id);
  }
  // What an attacker writes into the database: the next seq, and a time past every other.
  void write(const std::string& id, std::string blob, bool deleted, std::int64_t updated = 0) {
    const Record now = held("vault", id);
    Record forged{id, 0, updated != 0 ? updated : now.updated + 5000, deleted, std::move(blob)};
    hub.store().putRecords(hub.accountId(), "vault", {forged}, std::nullopt);
  }

  TempDir dir;
  AccountOnHub hub;
  Device a{hub, dir / "a" / "vault.json"};
  std::string bank;
  std::string mail;
  Record firstBank;
};

TEST(ForgedRecords, ARecordThatDoesNotBearOutItsTimeOrDeletionIsRefusedAndSaid) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> forge;
  };
  const Case cases[] = {
      {"Bank's earlier version back under a later time",
       [](Scene& t) { t.write(t.bank, t.firstBank.blob, false); }},
      {"Bank's earlier version under the time it was made",
       [](Scene& t) {
         // Not stored over the later one by an honest hub; written into its database.
         t.write(t.bank, t.firstBank.blob, false, t.held("vault", t.bank).updated + 1);
         t.write(t.bank, t.firstBank.blob, false, t.firstBank.updated);
       }},
      {"Bank's own version with another time",
       [](Scene& t) { t.write(t.bank, t.held("vault", t.bank).blob, false); }},
      {"Mail deleted with an empty blob", [](Scene& t) { t.write(t.mail, "", true); }},
      {"Mail deleted under Mail's own sealed text",
       [](Scene& t) { t.write(t.mail, t.held("vault", t.mail).blob, true); }},
      {"Mail's text replaced by one that opens under no key",
       [](Scene& t) { t.write(t.mail, "v1.AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false); }},
      {"Bank's sealed time stripped, as a program that does not stamp versions seals them",
       [](Scene& t) {
         t.write(t.bank,
                 VaultTestAccess::seal(t.a.vault, t.bank, "vault",
                                       R"({"t":"login","title":"Bank","pass":"stripped"})"),
                 false);
       }},
  };
  for (const bool locked : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (locked ? ", the device locked" : ""));
      Scene t;
      c.forge(t);
      const std::uint64_t before = t.a.vault.refusedCount();
      if (locked) t.a.vault.lock();
      t.a.synced();
      if (locked) t.a.vault.unlock(kPassword);
      EXPECT_EQ(t.a.vault.refusedCount(), before + 1) << "refused, and counted to be said";
      EXPECT_EQ(passOf(t.a.vault, t.bank), "second");
      EXPECT_EQ(passOf(t.a.vault, t.mail), "mail");
      // The refusal lasts: a restart and another run take nothing in either.
      t.a.synced();
      Vault reopened(t.a.vault.file());
      reopened.unlock(kPassword);
      EXPECT_EQ(passOf(reopened, t.bank), "second");
      EXPECT_EQ(passOf(reopened, t.mail), "mail");
    }
  }
}

// A second device, as honest as the first, still gets every change and deletion the first makes.
TEST(ForgedRecords, HonestChangesAndDeletionsStillPass) {
  Scene t;
  auto& [dir, hub, a, bank, mail, firstBank] = t;
  Device b{hub, dir / "b" / "vault.json"};
  b.synced();
  b.vault.unlock(kPassword);
  EXPECT_EQ(passOf(b.vault, bank), "second");
  Item third = login("Bank", "third");
  third["id"] = bank;
  a.vault.save(third);
  a.vault.deleteItem(mail);
  a.synced();
  b.vault.lock();
  b.synced();
  b.vault.unlock(kPassword);
  EXPECT_EQ(passOf(b.vault, bank), "third");
  EXPECT_EQ(passOf(b.vault, mail), "<not listed>");
  EXPECT_EQ(b.vault.refusedCount(), 0u);
  EXPECT_EQ(a.vault.refusedCount(), 0u);
}

// Versions a program that does not seal times made are taken as ever, as long as the device
// holds nothing with a sealed time for that item: an unsealed version or deletion replaces an
// unsealed one, and a new item may come without a seal.
TEST(ForgedRecords, VersionsOfProgramsThatSealNoTimeComeInAsEver) {
  Scene t;
  auto& [dir, hub, a, bank, mail, firstBank] = t;
  // One password throughout: a merge would keep a replaced one in the history, as a version of
  // this device's own, sealed.
  const auto unstamped = [&](const std::string& id, const std::string& title) {
    return VaultTestAccess::seal(a.vault, id, "vault",
                                 R"({"t":"login","title":")" + title + R"(","pass":"p"})");
  };
  const auto titleOf = [&](const std::string& id) {
    for (const Item& item : a.vault.list()) {
      if (item.at("id").as_string() == id) return std::string(item.at("title").as_string());
    }
    return std::string("<not listed>");
  };
  const std::int64_t at = t.held("vault", bank).updated;
  const std::string old = "0123456789abcdef01234567";
  hub.store().putRecords(hub.accountId(), "vault",
                         {Record{old, 0, at, false, unstamped(old, "one")}}, std::nullopt);
  a.synced();
  EXPECT_EQ(titleOf(old), "one") << "a new item";
  hub.store().putRecords(hub.accountId(), "vault",
                         {Record{old, 0, at + 10, false, unstamped(old, "two")}}, std::nullopt);
  a.synced();
  EXPECT_EQ(titleOf(old), "two") << "a later version of it";
  hub.store().putRecords(hub.accountId(), "vault", {Record{old, 0, at + 20, true, ""}},
                         std::nullopt);
  a.synced();
  EXPECT_EQ(titleOf(old), "<not listed>") << "its deletion";
  EXPECT_EQ(a.vault.refusedCount(), 0u);

  // Once a version here sealed its time, an unsealed one no longer replaces it.
  Item stamped = login("three", "p");
  stamped["id"] = old;
  a.vault.save(stamped);
  a.synced();
  hub.store().putRecords(hub.accountId(), "vault",
                         {Record{old, 0, Vault::now() + 60000, false, unstamped(old, "four")}},
                         std::nullopt);
  a.synced();
  EXPECT_EQ(titleOf(old), "three");
  EXPECT_EQ(a.vault.refusedCount(), 1u);
}

}  // namespace
}  // namespace tainik

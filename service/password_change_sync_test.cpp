// A master-password change on one device while the others go on editing, sign in again or send
// late: each case once left an edit overwritten, or an entry sealed under a key nobody could
// open, on every device. They run against the real hub service, with the manual loop.
#include <gtest/gtest.h>

#include "service/testing/faulty_hub.hpp"
#include "vault/vault_test_access.hpp"

namespace tainik {
namespace {

using testkit::AccountOnHub;
using testkit::Device;
using testkit::Fault;

constexpr const char* kOld = "correct horse";
constexpr const char* kNew = "battery staple";
// With changes in "vault", its push comes right after the header's look-up and the pull.
constexpr int kVaultPush = 3;

Item login(const std::string& title, const std::string& pass) {
  Item item;
  item["t"] = "login";
  item["title"] = title;
  item["pass"] = pass;
  return item;
}

Item listed(const Vault& v, const std::string& id) {
  for (const Item& item : v.list()) {
    if (item.at("id").as_string() == id) return item;
  }
  return {};
}

// What a device shows: title and password per item.
std::map<std::string, std::string> shown(const Vault& v) {
  std::map<std::string, std::string> out;
  for (const Item& item : v.list()) {
    out[std::string(item.at("title").as_string())] = std::string(item.at("pass").as_string());
  }
  return out;
}

// The account's header as a device signing in reads it.
AccountHeader accountHeader(AccountOnHub& hub) {
  for (const RemoteItem& r : hub.pull("vault", 0, 2).items) {
    if (r.id == "_meta") return decodeAccountHeader(r.blob).value();
  }
  return {};
}

// Two devices on one account: A made the vault, B joined and opened it; one login in it.
class World {
 public:
  World() {
    a().vault.create(kOld);
    shared = a().vault.save(login("shared", "p0"));
    a().synced();
    b().synced();
    b().vault.unlock(kOld);
  }
  Device& a() { return *devices[0]; }
  Device& b() { return *devices[1]; }
  // A restart: the same file, nothing in memory; a sign-in kept only in memory is gone with it.
  void restartB() { devices[1] = std::make_unique<Device>(hub, dir / "b" / "vault.json"); }
  void editShared(Device& d, const std::string& title) {
    Item item = listed(d.vault, shared);
    item["title"] = title;
    d.vault.save(item);
  }

  // What the user does on each device once the new password is known there: types it, and the
  // old one too where the page says changes wait for it. Then every device syncs a few times.
  void settle() {
    for (int round = 0; round < 3; ++round) {
      for (auto& d : devices) {
        d->synced();
        if (d->vault.locked()) d->vault.unlock(kNew);
        if (d->vault.staleCount() > 0) {
          d->vault.recoverEarlier(Vault::proveEarlier(d->vault.stored().earlier, kOld));
        }
      }
    }
    for (auto& d : devices) d->synced();
  }

  TempDir dir;
  AccountOnHub hub;
  std::vector<std::unique_ptr<Device>> devices = [this] {
    std::vector<std::unique_ptr<Device>> out;
    for (const char* name : {"a", "b"}) {
      out.push_back(std::make_unique<Device>(hub, dir / name / "vault.json"));
    }
    return out;
  }();
  std::string shared;
};

TEST(PasswordChangeSync, NothingIsLostOrLeftUnreadable) {
  struct Case {
    const char* name;
    std::function<void(World&)> run;
    std::map<std::string, std::string> expected;  // what every device shows in the end
  };
  const Case cases[] = {
      {"a device signed out at the change signs in again and keeps its unsent edit",
       [](World& w) {
         w.restartB();
         w.b().vault.unlock(kOld);
         w.b().vault.save(login("unsent on b", "pb"));
         w.a().vault.changePassword(kOld, kNew);
         w.a().synced();
         EXPECT_EQ(w.b().vault.compareHeader(accountHeader(w.hub)),
                   Vault::HeaderOrder::kTheirsNewer)
             << "its own vault under a new password, so the sign-in goes ahead";
         Vault other(w.dir / "other" / "vault.json");
         other.create(kOld);
         EXPECT_EQ(other.compareHeader(accountHeader(w.hub)), Vault::HeaderOrder::kOther)
             << "another vault is still refused";
         EXPECT_TRUE(w.b().synced().relocked);
         EXPECT_EQ(w.b().vault.staleCount(), 1u) << "the unsent edit waits for the old password";
       },
       {{"shared", "p0"}, {"unsent on b", "pb"}}},
      {"an item made on the old password is acknowledged before the new header arrives",
       [](World& w) {
         w.a().vault.changePassword(kOld, kNew);  // not sent yet
         w.b().vault.save(login("made on b", "pb"));
         w.b().synced();
         w.a().synced();
         EXPECT_EQ(w.a().vault.skipped(), 0u)
             << "the changing device still holds the old key and seals the item again at once";
         EXPECT_TRUE(w.b().synced().relocked);
       },
       {{"shared", "p0"}, {"made on b", "pb"}}},
      {"an item made on the old password reaches the hub after the new header",
       [](World& w) {
         w.b().vault.save(login("made on b", "pb"));
         w.a().vault.changePassword(kOld, kNew);
         const auto r = w.b().sync({{kVaultPush, {Fault::kHold, [&] { w.a().synced(); }}}});
         EXPECT_EQ(r.index(), 0u);
         EXPECT_TRUE(w.b().synced().relocked);
         // Restarted, A no longer holds the old key: the item waits for the old password.
         w.devices[0] = std::make_unique<Device>(w.hub, w.dir / "a" / "vault.json");
         w.a().vault.unlock(kNew);
         w.a().synced();
         EXPECT_EQ(w.a().vault.staleCount(), 1u);
       },
       {{"shared", "p0"}, {"made on b", "pb"}}},
      {"an edit not sent yet is not overwritten by the re-sealed version",
       [](World& w) {
         w.editShared(w.b(), "edited on b");
         w.a().vault.changePassword(kOld, kNew);
         w.a().synced();
         EXPECT_TRUE(w.b().synced().relocked);
       },
       {{"edited on b", "p0"}}},
      {"two devices change the password at the same time",
       [](World& w) {
         w.a().vault.changePassword(kOld, kNew);
         w.b().vault.changePassword(kOld, kNew);
         w.a().synced();
         w.b().synced();
         EXPECT_EQ(w.a().vault.compareHeader(accountHeader(w.hub)), Vault::HeaderOrder::kSibling)
             << "still the same vault";
       },
       {{"shared", "p0"}}},
      {"an edit sent before the change, which the changing device had not pulled",
       [](World& w) {
         w.editShared(w.b(), "edited on b");
         w.b().synced();
         w.a().vault.changePassword(kOld, kNew);
         w.a().synced();
       },
       {{"edited on b", "p0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    c.run(w);
    w.settle();
    for (auto& d : w.devices) {
      EXPECT_EQ(shown(d->vault), c.expected);
      EXPECT_EQ(d->vault.skipped(), 0u) << "nothing is left that does not open";
      for (const Entry& e : d->vault.stored().entries) EXPECT_FALSE(e.dirty) << e.id;
    }
  }
}

// What the page says about entries that do not open follows the entries, not the last unlock.
TEST(PasswordChangeSync, SkippedFollowsTheEntries) {
  World w;
  w.a().vault.changePassword(kOld, kNew);
  w.a().vault.lock();  // the old key goes with it
  w.a().vault.unlock(kNew);
  w.b().vault.save(login("made on b", "pb"));
  w.b().synced();
  w.a().synced();
  EXPECT_EQ(w.a().vault.skipped(), 1u) << "sealed under the old key";
  w.b().synced();
  w.b().vault.unlock(kNew);
  EXPECT_EQ(w.b().vault.skipped(), 1u);
  EXPECT_EQ(w.a().vault.recoverEarlier(Vault::proveEarlier(w.a().vault.stored().earlier, kOld)),
            1u);
  EXPECT_EQ(w.a().vault.skipped(), 0u);
  w.a().synced();
  w.b().synced();
  EXPECT_EQ(w.b().vault.skipped(), 0u) << "the readable version replaced it";
  EXPECT_EQ(shown(w.b().vault), shown(w.a().vault));
}

}  // namespace
}  // namespace tainik

// Two devices set one login's password while apart: the later edit wins, as ever, and the
// earlier password must go into the winner's history on every device, not vanish.
#include <gtest/gtest.h>

#include "service/testing/faulty_hub.hpp"
#include "vault/vault_test_access.hpp"

namespace tainik {
namespace {

using testkit::AccountOnHub;
using testkit::Device;

constexpr const char* kPassword = "correct horse";

Item listed(const Vault& v, const std::string& id) {
  for (Item item : v.list()) {
    if (item.at("id").as_string() == id) {
      item.erase("updated");
      return item;
    }
  }
  return {};
}

std::vector<std::string> history(const Item& item) {
  std::vector<std::string> out;
  if (const json::value* h = item.if_contains("history")) {
    for (const json::value& v : h->as_array()) out.emplace_back(v.at("pass").as_string());
  }
  return out;
}

TEST(MergeHistory, TheEarlierPasswordGoesIntoTheWinnersHistory) {
  struct Case {
    const char* name;
    // Runs once both edits are made, the later one on `b`; the runs that bring them together.
    std::function<void(Device& a, Device& b)> meet;
  };
  const Case cases[] = {
      {"the earlier edit reached the hub first: the later one wins and takes its password",
       [](Device& a, Device& b) {
         a.synced();
         EXPECT_EQ(b.synced().merged, 1) << "the run says so";
       }},
      {"the hub was down and the later edit reached it first: the earlier one loses",
       [](Device& a, Device& b) {
         b.synced();
         EXPECT_EQ(a.synced().merged, 1);
       }},
      {"the device whose edit loses is locked when it hears of the winner",
       [](Device& a, Device& b) {
         b.synced();
         a.vault.lock();
         a.synced();
         a.vault.unlock(kPassword);
         EXPECT_EQ(a.vault.mergedCount(), 1u) << "merged at the unlock";
       }},
      {"the device whose edit wins is locked when it hears of the other",
       [](Device& a, Device& b) {
         a.synced();
         b.vault.lock();
         b.synced();
         b.vault.unlock(kPassword);
         EXPECT_EQ(b.vault.mergedCount(), 1u) << "merged at the unlock";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    AccountOnHub hub;
    Device a(hub, dir / "a" / "vault.json");
    Device b(hub, dir / "b" / "vault.json");
    a.vault.create(kPassword);
    Item github{{"t", "login"}, {"title", "GitHub"}, {"pass", "original"}};
    const std::string id = a.vault.save(github);
    a.synced();
    b.synced();
    b.vault.unlock(kPassword);

    Item onA = listed(a.vault, id);
    onA["pass"] = "typed on a";
    a.vault.save(onA);
    Item onB = listed(b.vault, id);
    onB["pass"] = "typed on b, later";
    b.vault.save(onB);
    VaultTestAccess::shiftTime(b.vault, id, 1000);

    c.meet(a, b);
    for (int round = 0; round < 2; ++round) {
      a.synced();
      b.synced();
    }
    const Item onBoth = listed(a.vault, id);
    EXPECT_EQ(listed(b.vault, id), onBoth) << "both devices end with the same item";
    EXPECT_EQ(onBoth.at("pass"), "typed on b, later") << "the later edit wins";
    const std::vector<std::string> past = history(onBoth);
    ASSERT_FALSE(past.empty());
    EXPECT_EQ(past.front(), "typed on a") << "the earlier password is kept, newest first";
    EXPECT_EQ(std::count(past.begin(), past.end(), "typed on a"), 1);
    EXPECT_NE(std::find(past.begin(), past.end(), "original"), past.end());
    // Where the winner's device could not read the loser when it sent its edit, both devices
    // merge; the later merge wins and says the same.
    EXPECT_GE(a.vault.mergedCount() + b.vault.mergedCount(), 1u);
  }
}

}  // namespace
}  // namespace tainik

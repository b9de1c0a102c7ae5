// Three devices work at random on one account, on either hub store: edits of shared items,
// deletions, restarts that forget the sign-in, sign-ins, locks, syncs whose calls fail, lose
// their answers or are held while another device syncs, and once, at a random moment, a
// master-password change. Whatever the order, once the faults stop and each user has typed the
// passwords the page asks for, every device must show the same items, none unreadable, and every
// edit the hub acknowledged must be there or in the history of a later one.
#include <gtest/gtest.h>

#include <iostream>
#include <random>

#include "base/bytes.hpp"
#include "service/testing/faulty_hub.hpp"
#include "vault/item_past.hpp"

namespace tainik {
namespace {

using testkit::AccountOnHub;
using testkit::Device;
using testkit::Fault;
using testkit::StoreKind;

constexpr const char* kOld = "correct horse";
constexpr const char* kNew = "battery staple";
constexpr unsigned kSeeds[] = {1, 2, 3, 4};
constexpr int kSteps = 500;

// A header as Vault::makeMeta makes it, but with the fewest rounds a vault accepts: the test
// derives keys dozens of times, and the rounds are not what it is about.
Vault::NewHeader quickHeader(std::string_view password) {
  const Bytes salt = Crypto::random(Crypto::kSaltLength);
  Vault::NewHeader fresh{{}, Crypto::key(password, salt, Vault::kMinIterations)};
  fresh.meta.salt = base64Encode(salt);
  fresh.meta.iter = Vault::kMinIterations;
  fresh.meta.check = Crypto::seal(asBytes(Vault::kCheckMarker), fresh.key,
                                  Crypto::aad(Vault::kMetaId, Vault::kMetaColl));
  fresh.meta.updated = Vault::now();
  return fresh;
}

std::optional<AccountHeader> accountHeader(AccountOnHub& hub) {
  for (const RemoteItem& r : hub.pull("vault", 0, 2).items) {
    if (r.id == "_meta") return decodeAccountHeader(r.blob);
  }
  return std::nullopt;
}

std::vector<std::string> history(const Item& item) {
  std::vector<std::string> out;
  if (const json::value* h = item.if_contains("history")) {
    for (const json::value& v : h->as_array()) out.emplace_back(v.at("pass").as_string());
  }
  return out;
}

// One edit made by the test: the version it made, and whether the hub acknowledged it.
struct Edit {
  std::string id;
  std::int64_t updated = 0;
  std::string pass;  // empty for a deletion
  std::size_t device = 0;
  bool acknowledged = false;
};

struct Computer {
  std::filesystem::path file;
  std::unique_ptr<Device> device;
  bool signedIn = true;
};

class SyncPropertyTest : public ::testing::TestWithParam<StoreKind> {};

TEST_P(SyncPropertyTest, RandomWorkAroundAPasswordChangeLosesNothing) {
  for (const unsigned seed : kSeeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir dir;
    AccountOnHub hub(GetParam());
    TAINIK_NEED_STORE(hub.place());
    std::mt19937 random(seed);
    const auto pick = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    std::map<std::string, int> done;  // operations made, by kind

    std::vector<Computer> computers;
    for (const char* name : {"a", "b", "c"}) {
      Computer c{dir / name / "vault.json", nullptr, true};
      c.device = std::make_unique<Device>(hub, c.file);
      computers.push_back(std::move(c));
    }
    computers[0].device->vault.install(quickHeader(kOld));
    std::optional<std::string> newSalt;  // the header made by the change, once made
    const auto passwordOf = [&](const Vault& v) {
      return newSalt && v.stored().meta && v.stored().meta->salt == *newSalt ? kNew : kOld;
    };
    // The user opens the vault with the password of its header, and the changes the page says
    // wait for the old one.
    const auto open = [&](Vault& v) {
      if (!v.exists()) return;
      if (v.locked()) v.unlock(passwordOf(v));
      if (v.staleCount() > 0) v.recoverEarlier(Vault::proveEarlier(v.stored().earlier, kOld));
    };

    std::vector<Edit> edits;
    const auto made = [&](std::size_t k, const std::string& id, const std::string& pass) {
      const Vault& v = computers[k].device->vault;
      edits.push_back({id, v.stored().entries[*v.findEntry(id)].updated, pass, k, false});
    };
    // An edit is acknowledged once the hub has confirmed that very version.
    const auto noteAcknowledged = [&](std::size_t k) {
      const Vault& v = computers[k].device->vault;
      for (Edit& e : edits) {
        if (e.device != k || e.acknowledged) continue;
        const auto at = v.findEntry(e.id);
        if (at && !v.stored().entries[*at].dirty && v.stored().entries[*at].updated == e.updated) {
          e.acknowledged = true;
        }
      }
    };
    const auto syncOf = [&](std::size_t k, std::map<int, Fault> plan) {
      computers[k].device->sync(std::move(plan));
      noteAcknowledged(k);
    };
    // As the engine signs in: its own vault is recognised, under whichever password.
    const auto signIn = [&](std::size_t k) {
      const Vault& v = computers[k].device->vault;
      if (const auto header = accountHeader(hub); header && v.exists()) {
        EXPECT_NE(v.compareHeader(*header), Vault::HeaderOrder::kOther)
            << "device " << k << " would be refused";
      }
      computers[k].signedIn = true;
    };

    for (std::size_t k = 0; k < computers.size(); ++k) {
      syncOf(k, {});
      open(computers[k].device->vault);
    }

    const int changeAt = static_cast<int>(pick(kSteps - 100)) + 50;
    for (int step = 0; step < kSteps; ++step) {
      const std::size_t k = pick(computers.size());
      Computer& c = computers[k];
      Vault& v = c.device->vault;
      const std::string tag = std::to_string(step);
      if (step == changeAt) {
        // Signed in, a change is made against what the account holds: sync, then change. Signed
        // out, the engine changes it at once, and the account hears of it at the next sign-in.
        open(v);
        if (c.signedIn) {
          syncOf(k, {});
          open(v);
        }
        v.rekey(quickHeader(kNew));
        newSalt = v.stored().meta->salt;
        ++done[c.signedIn ? "password change" : "password change signed out"];
        continue;
      }
      const std::size_t kind = pick(20);
      if (kind < 7) {  // create or edit
        if (v.locked()) continue;
        const std::vector<Item> items = v.list();
        Item item;
        if (kind < 2 || items.empty()) {
          item = Item{{"t", "login"}, {"title", "t" + tag}};
          ++done["create"];
        } else {
          item = items[pick(items.size())];
          ++done["edit"];
        }
        item["pass"] = "p" + tag;
        made(k, v.save(item), "p" + tag);
      } else if (kind == 7) {
        const std::vector<Item> items = v.list();
        if (v.locked() || items.empty()) continue;
        const std::string id(items[pick(items.size())].at("id").as_string());
        v.deleteItem(id);
        made(k, id, "");
        ++done["delete"];
      } else if (kind < 15) {
        if (!c.signedIn) continue;
        std::map<int, Fault> plan;
        const int call = static_cast<int>(pick(6)) + 1;
        switch (pick(4)) {
          case 0:
            plan[call] = {Fault::kFail, {}};
            break;
          case 1:
            plan[call] = {Fault::kLoseAnswer, {}};
            break;
          case 2: {
            const std::size_t other = pick(computers.size());
            if (other != k && computers[other].signedIn) {
              plan[call] = {Fault::kHold, [&, other] { syncOf(other, {}); }};
            }
            break;
          }
          default:
            break;
        }
        syncOf(k, std::move(plan));
        ++done["sync"];
      } else if (kind == 15) {
        // A restart; without a keyring the sign-in ends with the process.
        c.device = std::make_unique<Device>(hub, c.file);
        c.signedIn = pick(2) == 0;
        ++done["restart"];
      } else if (kind == 16) {
        if (c.signedIn) continue;
        signIn(k);
        syncOf(k, {});
        ++done["sign-in"];
      } else if (kind == 17) {
        v.lock();
        ++done["lock"];
      } else {
        open(v);
        ++done["unlock"];
      }
    }

    // The faults stop; everyone signs in and types what the page asks for.
    for (std::size_t k = 0; k < computers.size(); ++k) {
      if (!computers[k].signedIn) signIn(k);
    }
    for (int round = 0; round < 4; ++round) {
      for (std::size_t k = 0; k < computers.size(); ++k) {
        syncOf(k, {});
        open(computers[k].device->vault);
      }
    }
    for (std::size_t k = 0; k < computers.size(); ++k) syncOf(k, {});

    std::string summary;
    for (const auto& [name, n] : done) summary += " " + name + " " + std::to_string(n);
    std::cout << "seed " << seed << ", " << kSteps << " steps:" << summary << "\n";
    EXPECT_EQ(done["password change"] + done["password change signed out"], 1);

    // The devices agree on every item; the order of the lists may differ (a device that took
    // the new header fetched everything again).
    const auto byIdOf = [](const Vault& v) {
      std::map<std::string, std::string> out;
      for (const Item& item : v.list()) {
        out[std::string(item.at("id").as_string())] = json::serialize(item);
      }
      return out;
    };
    const std::vector<Item> shown = computers[0].device->vault.list();
    const auto agreed = byIdOf(computers[0].device->vault);
    for (const Computer& c : computers) {
      const Vault& v = c.device->vault;
      EXPECT_FALSE(v.locked());
      EXPECT_EQ(v.stored().meta->salt, newSalt.value_or("")) << "every device took the change";
      EXPECT_EQ(byIdOf(v), agreed) << "the devices agree";
      EXPECT_EQ(v.skipped(), 0u) << "nothing is left that does not open";
      for (const Entry& e : v.stored().entries) {
        EXPECT_FALSE(e.dirty || e.stale || !e.lost.empty()) << e.id;
      }
    }

    std::map<std::string, const Item*> byId;
    for (const Item& item : shown) byId[std::string(item.at("id").as_string())] = &item;
    for (const Edit& e : edits) {
      if (!e.acknowledged) continue;
      // Later edits of the item, each of which may push one password out of a full history.
      const auto later = std::count_if(edits.begin(), edits.end(), [&](const Edit& o) {
        return o.id == e.id && o.updated > e.updated;
      });
      // A deletion made as late or later supersedes the edit: it keeps no history. (An edit made
      // elsewhere from an older version may bring the item back; it never saw either.)
      const bool deletedLater = std::any_of(edits.begin(), edits.end(), [&](const Edit& o) {
        return o.id == e.id && o.pass.empty() && o.updated >= e.updated && &o != &e;
      });
      const auto found = byId.find(e.id);
      if (e.pass.empty()) {
        const bool editedAsLate = std::any_of(edits.begin(), edits.end(), [&](const Edit& o) {
          return o.id == e.id && !o.pass.empty() && o.updated >= e.updated;
        });
        EXPECT_TRUE(found == byId.end() || editedAsLate) << e.id << " came back from its deletion";
        continue;
      }
      if (found == byId.end()) {
        EXPECT_TRUE(deletedLater) << e.id << " lost " << e.pass;
        continue;
      }
      const Item& item = *found->second;
      const std::vector<std::string> past = history(item);
      const bool kept = item.at("pass") == json::value(e.pass) ||
                        std::find(past.begin(), past.end(), e.pass) != past.end() || deletedLater ||
                        later + 2 >= static_cast<long>(kHistoryLimit);
      EXPECT_TRUE(kept) << e.id << " lost the acknowledged password " << e.pass;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, SyncPropertyTest,
                         ::testing::Values(StoreKind::kSqlite, StoreKind::kPostgres),
                         testkit::kindName);

}  // namespace
}  // namespace tainik

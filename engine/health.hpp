#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/secret_string.hpp"
#include "tools/strength.hpp"
#include "vault/vault.hpp"

// The password health check: weak passwords, passwords used on several logins, and passwords
// not changed for over a year. Computed here on the user's machine and never sent anywhere; the
// report names items by id and carries scores, never a password.
namespace tainik::Health {

// A password unchanged for longer than this is "old": 365 days, in milliseconds.
inline constexpr std::int64_t kOldAfter = 365LL * 24 * 60 * 60 * 1000;

// What the check needs of one login: a copy taken on the loop, handed to a worker.
struct Login {
  std::string id;
  std::int64_t updated = 0;  // the entry's, with the id the key of a kept estimate
  SecretString pass;
  std::int64_t changed = 0;  // when the password was last set (passwordChanged)
  // An estimate kept from an earlier check of this very version; the worker makes one when empty.
  std::optional<Strength::Estimate> known;
};

// When a login's password was last set, in ms: the newest `replaced` of its `history`, else the
// `modified` an import kept, else its `created`, else its entry's `updated` (all whole numbers;
// anything else is passed over).
std::int64_t passwordChanged(const Item& item, std::int64_t updated);
// The same for an item as the vault lists it, with its "updated".
std::int64_t passwordChanged(const Item& item);

// The item of entry (`id`, `updated`) as the check sees it; nothing for what the check leaves
// out: other kinds, items in the trash (`trashed` present and not null) and logins without a
// password.
std::optional<Login> login(const Item& item, std::string_view id, std::int64_t updated);
// The same for an item as the vault lists it, with "id" and "updated".
std::optional<Login> login(const Item& item);

struct Report {
  struct Weak {
    std::string id;
    Strength::Estimate estimate;
  };
  struct Old {
    std::string id;
    std::int64_t changed = 0;
  };
  std::size_t logins = 0;  // how many logins were checked
  // Weakest first (by bits), then in vault order.
  std::vector<Weak> weak;
  // Each group holds the ids of two or more logins with the very same password, in vault order;
  // the largest groups first, then by their first login's place in the vault.
  std::vector<std::vector<std::string>> reused;
  // Oldest first.
  std::vector<Old> old;
  // The estimates this run made, by login (id, updated), for the caller to keep.
  struct Made {
    std::string id;
    std::int64_t updated = 0;
    Strength::Estimate estimate;
  };
  std::vector<Made> made;
};

// The check over `logins` (in vault order) at `now` (ms). Pure: runs on a worker. Each distinct
// password is estimated once; `workers` threads share the estimating when there is much of it.
Report check(const std::vector<Login>& logins, std::int64_t now, unsigned workers = 1);

// The report as the bridge sends it:
// {"logins": n, "weak": [{"id","score","bits"}…], "reused": [[id…]…], "old": [{"id","changed"}…]}.
std::string toJson(const Report& report);

}  // namespace tainik::Health

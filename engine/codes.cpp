/*
 * Makes one pass over the vault's items, picks the code parameters by each item's kind, and adds a
 * record only when both the parameters and the code can be made.
 */
#include "engine/codes.hpp"

#include "base/json.hpp"
#include "tools/totp.hpp"
#include "vault/item_past.hpp"

namespace tainik {

std::vector<json::object> codes(const Vault& vault, double at) {
  std::vector<json::object> out;
  vault.forEachItem([&](const Entry& entry, const Item& item) {
    if (isTrashed(item)) return;
    const auto kind = stringMember(item, "t");
    std::optional<TOTP::CodeParams> params;
    if (kind == "totp") {
      params = TOTP::readItem(item);
    } else if (kind == "login") {
      // A login's own code: its link, read afresh each time like a code item's keys.
      const auto link = stringMember(item, "otp");
      if (link && !link->empty()) params = TOTP::readLink(*link);
    }
    // Passwords, logins without a link and unreadable links all end here; leaving the callback
    // skips one item, and the walk goes on.
    if (!params) return;
    const auto code = TOTP::code(*params, at);
    if (!code) return;
    json::object record;
    record["id"] = entry.id;
    record["code"] = *code;
    record["remaining"] = TOTP::remaining(params->period, at);
    record["period"] = params->period;
    out.push_back(std::move(record));
  });
  return out;
}

}  // namespace tainik

/*
 * Visits the vault's items once and builds a JSON record for each live one-time-code item,
 * dropping one whose code cannot be computed.
 */
#include "engine/codes.hpp"

#include "base/json.hpp"
#include "tools/totp.hpp"
#include "vault/item_past.hpp"

namespace tainik {

std::vector<json::object> codes(const Vault& vault, double at) {
  std::vector<json::object> out;
  vault.forEachItem([&](const Entry& entry, const Item& item) {
    if (stringMember(item, "t") != "totp" || isTrashed(item)) return;
    // An absent member and one that wholeNumber cannot read both end in the fallback, so a period
    // of null counts as 30.
    const auto whole = [&](std::string_view key, std::int64_t fallback) {
      const json::value* v = item.if_contains(key);
      if (v == nullptr) return fallback;
      return wholeNumber(*v).value_or(fallback);
    };
    const std::int64_t period = whole("period", 30);
    const std::int64_t digits = whole("digits", 6);
    const auto code = TOTP::code(stringMember(item, "secret").value_or(""), digits, period,
                                 stringMember(item, "algo").value_or("SHA1"), at);
    if (!code) return;
    json::object record;
    record["id"] = entry.id;
    record["code"] = *code;
    // Reached only after TOTP::code accepted this period.
    record["remaining"] = TOTP::remaining(period, at);
    record["period"] = period;
    out.push_back(std::move(record));
  });
  return out;
}

}  // namespace tainik

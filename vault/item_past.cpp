/*
 * Settles what an item remembers of its past when it is saved. keepPast takes the history from the
 * previous item if there is one, else from the item itself, and passes it through wellFormed
 * either way, so malformed entries are not carried on. The arrays are built in the item's own
 * storage, so the result can be moved in without copying its elements.
 */
#include "vault/item_past.hpp"

namespace tainik {
namespace {

// The well-formed entries of a history, rebuilt so that nothing but a password and a time is
// carried, at most kHistoryLimit of them.
json::array wellFormed(const json::value* history, const json::storage_ptr& storage) {
  json::array out(storage);
  if (history == nullptr || !history->is_array()) return out;
  for (const json::value& v : history->get_array()) {
    if (out.size() == kHistoryLimit) break;
    if (!v.is_object()) continue;
    const auto pass = stringMember(v.get_object(), "pass");
    const json::value* replaced = v.get_object().if_contains("replaced");
    const auto when = replaced != nullptr ? wholeNumber(*replaced) : std::nullopt;
    if (!pass || !when) continue;
    json::object entry(storage);
    entry["pass"] = *pass;
    entry["replaced"] = *when;
    out.emplace_back(std::move(entry));
  }
  return out;
}

std::optional<std::int64_t> wholeMember(const json::object& item, std::string_view key) {
  const json::value* v = item.if_contains(key);
  return v != nullptr ? wholeNumber(*v) : std::nullopt;
}

}  // namespace

bool isTrashed(const json::object& item) { return item.contains("trashed"); }

std::optional<std::int64_t> trashedAt(const json::object& item) {
  return wholeMember(item, "trashed");
}

void keepPast(json::object& item, const json::object* previous, std::int64_t at) {
  const json::storage_ptr& storage = item.storage();
  json::array history(storage);
  if (previous == nullptr) {
    if (!wholeMember(item, "created")) item["created"] = at;
    history = wellFormed(item.if_contains("history"), storage);
  } else {
    if (const auto created = wholeMember(*previous, "created")) item["created"] = *created;
    history = wellFormed(previous->if_contains("history"), storage);
    const auto before = stringMember(*previous, "pass");
    // A removed password counts as changed, since no value differs from `before`. An earlier
    // password that is empty or not text adds nothing.
    if (stringMember(item, "t") == "login" && before && !before->empty() &&
        stringMember(item, "pass") != before) {
      json::object entry(storage);
      entry["pass"] = *before;
      entry["replaced"] = at;
      history.emplace(history.begin(), std::move(entry));
      // With 20 kept entries the new one makes 21, and the cut drops the last, which is the
      // oldest.
      if (history.size() > kHistoryLimit) history.resize(kHistoryLimit);
    }
  }
  if (history.empty()) {
    // Also removes a history the page sent that has nothing behind it.
    item.erase("history");
  } else {
    item["history"] = std::move(history);
  }
}

}  // namespace tainik

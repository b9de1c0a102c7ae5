#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json.hpp"

namespace tainik {

// What the vault keeps about an item's past, in keys of the sealed item itself so that every
// device carries it along: when it was made (`created`), a login's earlier passwords (`history`,
// newest first) and whether it lies in the trash (`trashed`). The page may show them but never
// decides them: they are set here, on the native side, when an item is saved.

inline constexpr std::size_t kHistoryLimit = 20;
// How long a trashed item waits before it is deleted for good.
inline constexpr std::int64_t kTrashKeepMillis = 30LL * 24 * 60 * 60 * 1000;

// Whether the item lies in the trash: the key is there, whatever its value.
bool isTrashed(const json::object& item);
// When it was put there, when that is a whole number.
std::optional<std::int64_t> trashedAt(const json::object& item);

// Sets `created` and `history` of `item`, about to be saved at `at` (ms). `previous` is the
// readable item it replaces, or null for a new one. A replaced item's `created` and history
// win over what the page sent; a login whose password changed gets the old one first in its
// history. A new item keeps a well-formed `created` and history of its own (an import, a
// restored backup), else it is created now. Histories are cut to kHistoryLimit.
void keepPast(json::object& item, const json::object* previous, std::int64_t at);

}  // namespace tainik

#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "vault/crypto.hpp"
#include "vault/records.hpp"

namespace tainik {

// Opening sealed entries into items: the pure half of decrypting a vault. It reads only its
// arguments, so it runs on any thread as long as the entries stay unchanged meanwhile and no
// other thread uses `cipher` or the arena behind `into`.
struct OpenedEntries {
  // Each readable item, with its entry's position in the span it was opened from, in order.
  std::vector<std::pair<std::size_t, json::object>> items;
  // Entries that did not open or whose text is not an item; deleted entries are not counted.
  std::size_t skipped = 0;
};

// The collection of the records a device keeps for itself, sealed in the vault beside the items
// but never in a list and never sent to the account service (Vault::localRecord).
inline constexpr std::string_view kLocalCollection = "local";

// Opens every entry that is not deleted and not a local record, its values allocated from `into`.
// Throws only what allocation throws: an entry that does not open is counted in `skipped`.
OpenedEntries openEntries(Crypto::Cipher& cipher, std::span<const Entry> entries,
                          json::storage_ptr into);

}  // namespace tainik

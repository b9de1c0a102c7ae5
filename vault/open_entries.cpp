#include "vault/open_entries.hpp"

#include "base/wiping_resource.hpp"
#include "vault/version_check.hpp"

namespace tainik {

OpenedEntries openEntries(Crypto::Cipher& cipher, std::span<const Entry> entries,
                          json::storage_ptr into) {
  OpenedEntries out;
  out.items.reserve(entries.size());
  SecretBytes text;
  std::string aad;
  // One parser for every item: json::parse would set one up for each, and spill an item's text
  // beyond its small stack buffer into memory that is freed unwiped. This one's working memory
  // is wiped when released.
  json::parser parser(wipingStorage());
  for (std::size_t at = 0; at < entries.size(); ++at) {
    const Entry& entry = entries[at];
    // This device's own records are no items (Vault::localRecord).
    if (entry.deleted || entry.coll == kLocalCollection) continue;
    Crypto::aad(entry.id, entry.coll, aad);
    try {
      cipher.open(entry.blob, aad, text);
    } catch (const VaultError&) {
      ++out.skipped;  // unreadable records stay in the document, out of every list, and counted
      continue;
    }
    boost::system::error_code ec;
    parser.reset(into);
    parser.write(asText(text), ec);
    json::value value = ec ? json::value() : parser.release();
    // Plaintext from another device may hold a number beyond the double range; it stays sealed
    // in the document as it came, counted among the entries that could not be opened, but never
    // reaches a list, where it would be written as `Infinity`.
    if (!ec && value.is_object() && isFiniteJson(value)) {
      value.get_object().erase(kStampKey);  // the version's time, not the item's (saveUnwritten)
      out.items.emplace_back(at, std::move(value.get_object()));
    } else {
      ++out.skipped;
    }
  }
  return out;
}

}  // namespace tainik

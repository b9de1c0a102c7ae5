/*
 * Pulls "vault" page by page from cursor 0 and decodes the first item whose id is "_meta".
 */
#include "service/account_header.hpp"

namespace tainik {

std::optional<AccountHeader> findAccountHeader(const HubClient& client) {
  std::int64_t since = 0;
  for (;;) {
    const PullPage page = client.pull("vault", since);
    for (const RemoteItem& item : page.items) {
      if (item.id == "_meta") return decodeAccountHeader(item.blob);
    }
    // A cursor that does not advance ends the search, which could otherwise repeat the same page
    // forever.
    if (!page.more || page.cursor <= since) return std::nullopt;
    since = page.cursor;
  }
}

}  // namespace tainik

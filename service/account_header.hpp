#pragma once

#include <optional>

#include "service/hub_client.hpp"
#include "vault/records.hpp"

namespace tainik {

// The account's vault header, with the earlier headers it hands on, from the "_meta" record of
// the collection "vault", or nothing when the account has none (or it does not decode). Pages
// through the collection until it finds the record: a header uploaded after a password change has a
// high sequence number and may lie well beyond the first page. Blocking: run it on a worker. Throws
// the request's VaultError.
std::optional<AccountHeader> findAccountHeader(const HubClient& client);

}  // namespace tainik

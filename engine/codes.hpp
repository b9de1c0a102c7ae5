#pragma once

#include <boost/json.hpp>
#include <vector>

#include "vault/vault.hpp"

namespace tainik {

// The current codes of the vault's one-time-code items at `at` (seconds since 1970): one record
// {id, code, remaining, period} per item of kind "totp" that is not in the trash and whose
// secret, digits and period give a code, and one per login whose own `otp` link gives one (with
// the login's id), in the vault's order. Steam's codes ("encoder": "steam", steam:// links) are
// its five characters. Nothing while the vault is locked.
// The vault only hands out the items; computing the codes is a tool above it. Main loop only,
// since it reads the vault's decrypted cache.
std::vector<json::object> codes(const Vault& vault, double at);

}  // namespace tainik

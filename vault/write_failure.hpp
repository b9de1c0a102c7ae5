#pragma once

#include "base/vault_error.hpp"

namespace tainik {

// The refusal of an operation whose change could not be written to the vault file, from the
// errno of the write: the user learns whether freeing space or fixing the folder helps.
VaultError writeFailure(int error);

}  // namespace tainik

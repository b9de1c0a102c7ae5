#pragma once

#include "base/json.hpp"

namespace tainik {

// JSON storage that overwrites every block before it is freed. Decrypted items live in values
// built on it, so a password does not linger in freed heap memory after the vault locks.
json::storage_ptr wipingStorage();

}  // namespace tainik

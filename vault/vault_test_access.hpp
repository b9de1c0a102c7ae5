#pragma once

#include <utility>

#include "vault/vault.hpp"

namespace tainik {

// Lets a test set up a document that no vault operation would make (foreign records, spoiled
// headers, positions as a service would leave them), then brings the vault's index up to date.
struct VaultTestAccess {
  template <typename F>
  static void edit(Vault& vault, F&& change) {
    std::forward<F>(change)(vault.stored_);
    vault.reindex();
  }
};

}  // namespace tainik

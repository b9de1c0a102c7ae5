#pragma once

#include <stdexcept>
#include <string>

namespace tainik {

// The one error every refusing operation throws. `message` is the Russian text the user sees;
// it never contains a secret, because the bridge hands it to the page as it stands.
class VaultError : public std::runtime_error {
 public:
  explicit VaultError(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

}  // namespace tainik

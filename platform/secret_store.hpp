#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tainik {

// The user's secret store (the desktop keyring), holding the sign-in token under a service name
// and an account. Every call returns at once and reports on the loop later; none ever blocks the
// loop, and a missing or hung keyring reports failure within a few seconds.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret, or nothing when there is none or the store cannot be reached.
  virtual void lookup(const std::string& service, const std::string& account,
                      std::function<void(std::optional<std::string>)> done) = 0;
  // Replaces the secret; reports whether it was stored.
  virtual void store(const std::string& service, const std::string& account,
                     const std::string& secret, std::function<void(bool)> done) = 0;
  virtual void remove(const std::string& service, const std::string& account,
                      std::function<void()> done) = 0;
};

}  // namespace tainik

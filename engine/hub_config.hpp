#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tainik {

// Where the account service is and which certificate it must present.
struct HubConfig {
  std::string url;
  std::string fingerprint;  // SHA-256 of the leaf certificate, hex; empty: no pinning

  bool operator==(const HubConfig&) const = default;
};

// The service configuration: VAULT_HUB_URL when it is a URL (no pin), else the resource file
// hub.json when it is an object of strings with a URL "url" and a "fingerprint", else nothing.
std::optional<HubConfig> resolveHubConfig(const std::optional<std::string>& hubUrlVariable,
                                          const std::filesystem::path& hubJson);

}  // namespace tainik

#include "vault/vault.hpp"

#include <chrono>
#include <cmath>

#include "base/file.hpp"

namespace tainik {

Vault::Vault(std::filesystem::path file) : file_(std::move(file)) {
  dropCache();
  if (auto text = readFile(file_)) {
    if (auto doc = decodeStored(*text)) stored = std::move(*doc);
  }
}

void Vault::persist() { writeFileDurably(file_, encodeStored(stored)); }

std::int64_t Vault::millisFromSeconds(double seconds) {
  return static_cast<std::int64_t>(std::trunc(seconds * 1000.0));
}

std::int64_t Vault::now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return millisFromSeconds(std::chrono::duration<double>(since).count());
}

std::optional<std::size_t> Vault::findEntry(std::string_view id) const {
  for (std::size_t i = 0; i < stored.entries.size(); ++i) {
    if (stored.entries[i].id == id) return i;
  }
  return std::nullopt;
}

}  // namespace tainik

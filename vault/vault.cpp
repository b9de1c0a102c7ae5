#include "vault/vault.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/file.hpp"

namespace tainik {

Vault::Vault(std::filesystem::path file) : file_(std::move(file)) {
  dropCache();
  if (auto text = readFile(file_)) {
    if (auto doc = decodeStored(*text)) stored_ = std::move(*doc);
  }
  reindex();
}

void Vault::persist() { unsaved_ = !writeFileDurably(file_, encodeStored(stored_)); }

std::int64_t Vault::millisFromSeconds(double seconds) {
  return static_cast<std::int64_t>(std::trunc(seconds * 1000.0));
}

std::int64_t Vault::now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return millisFromSeconds(std::chrono::duration<double>(since).count());
}

std::int64_t Vault::stampAfter(std::int64_t previous) {
  const std::int64_t time = now();
  return previous < time ? time : previous + 1;
}

std::optional<std::size_t> Vault::findEntry(std::string_view id) const {
  const auto found = index_.find(id);
  if (found == index_.end()) return std::nullopt;
  return found->second;
}

void Vault::reindex() {
  index_.clear();
  index_.reserve(stored_.entries.size());
  for (std::size_t i = 0; i < stored_.entries.size(); ++i) {
    index_.emplace(stored_.entries[i].id, i);
  }
}

void Vault::appendEntry(Entry entry) {
  index_.emplace(entry.id, stored_.entries.size());
  stored_.entries.push_back(std::move(entry));
}

}  // namespace tainik

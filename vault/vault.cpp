/*
 * Loads the vault on construction and keeps the index from entry id to position in step with the
 * stored entries. When a change cannot be written, it is undone in memory from what was recorded
 * while making it, and the exception goes on to the caller. Edit times follow the wall clock but
 * are pushed past the version they replace.
 */
#include "vault/vault.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/file.hpp"

namespace tainik {

Vault::Vault(std::filesystem::path file, FileSystem& files)
    : file_(std::move(file)), files_(files) {
  dropCache();
  load();
}

void Vault::takeBack(Undo& undo) {
  // Backwards, so that an entry replaced twice ends with its oldest value.
  for (auto it = undo.replaced.rbegin(); it != undo.replaced.rend(); ++it) {
    stored_.entries[it->first] = std::move(it->second);
  }
  for (std::size_t i = undo.entries; i < stored_.entries.size(); ++i) {
    // A duplicate id may be indexed at an earlier position, and that one must stay.
    if (const auto found = index_.find(stored_.entries[i].id);
        found != index_.end() && found->second == i) {
      index_.erase(found);
    }
  }
  stored_.entries.resize(undo.entries);
  for (auto it = undo.cached.rbegin(); it != undo.cached.rend(); ++it) {
    if (it->second) {
      plain_.put(it->first, std::move(*it->second));
    } else {
      plain_.take(it->first);
    }
  }
  plain_.changed();  // the entries put back may list other times
  undo = undoFromHere();
}

void Vault::persistOrTakeBack(Undo& undo) {
  try {
    persist();
  } catch (...) {
    takeBack(undo);
    throw;
  }
}

std::int64_t Vault::millisFromSeconds(double seconds) {
  return static_cast<std::int64_t>(std::trunc(seconds * 1000.0));
}

std::int64_t Vault::now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return millisFromSeconds(std::chrono::duration<double>(since).count());
}

std::int64_t Vault::stampAfter(std::int64_t previous) {
  const std::int64_t time = now();
  // With previous at 100 and the clock at 90, the result is 101.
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
  // Index first: the move below may empty the id.
  index_.emplace(entry.id, stored_.entries.size());
  stored_.entries.push_back(std::move(entry));
}

}  // namespace tainik

#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/json.hpp"

namespace tainik {

// The vault's decrypted items by id, with a revision that every change to them takes afresh.
// Whoever shows the items (the desktop page) can then tell whether they are still those it
// showed by comparing two numbers, where comparing the items would mean writing all of them out.
// Every way to change the map goes through here, so no change can forget the revision.
// Revisions come from one counter for the whole process, so a vault read again never repeats
// one its predecessor handed out.
class ItemCache {
 public:
  using Map = std::unordered_map<std::string, json::object>;

  std::uint64_t revision() const { return revision_; }

  // Reading.
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  bool contains(const std::string& id) const { return items_.contains(id); }
  const json::object* find(const std::string& id) const {
    const auto found = items_.find(id);
    return found == items_.end() ? nullptr : &found->second;
  }

  // Changing.
  void clear() {
    items_.clear();
    changed();
  }
  void reserve(std::size_t count) { items_.reserve(count); }
  // Puts `item` under `id`, replacing what was there.
  void put(const std::string& id, json::object item) {
    items_.insert_or_assign(id, std::move(item));
    changed();
  }
  // Takes the item under `id` out, if there is one.
  std::optional<json::object> take(const std::string& id) {
    const auto found = items_.find(id);
    if (found == items_.end()) return std::nullopt;
    std::optional<json::object> item(std::move(found->second));
    items_.erase(found);
    changed();
    return item;
  }
  // What the lists show changed around the items (e.g. the entries' times, when every item is
  // sealed again under a new key).
  void changed() { revision_ = next(); }

 private:
  static std::uint64_t next() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  Map items_;
  std::uint64_t revision_ = next();
};

}  // namespace tainik

#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/large_block.hpp"

namespace tainik {

// The vault's decrypted items by id, with a revision that every change to them takes afresh.
// Whoever shows the items (the desktop page) can then tell whether they are still those it
// showed by comparing two numbers, where comparing the items would mean writing all of them out.
// Every way to change the map goes through here, so no change can forget the revision.
// Revisions come from one counter for the whole process, so a vault read again never repeats
// one its predecessor handed out. The cache also remembers which ids the last few hundred
// changes touched, so that whoever showed an earlier revision can be sent just those items.
class ItemCache {
 public:
  ItemCache() { fresh(0); }
  ItemCache(const ItemCache&) = delete;
  ItemCache& operator=(const ItemCache&) = delete;

  std::uint64_t revision() const { return revision_; }

  // Reading.
  bool empty() const { return items_->empty(); }
  std::size_t size() const { return items_->size(); }
  bool contains(std::string_view id) const { return items_->contains(id); }
  const json::object* find(std::string_view id) const {
    const auto found = items_->find(id);
    return found == items_->end() ? nullptr : &found->second;
  }

  // Changing.
  void clear() {
    fresh(0);
    changed();
  }
  // Room for `count` items, which an empty cache takes in one piece.
  void reserve(std::size_t count) {
    if (items_->empty()) {
      fresh(count);
      batched_->reserve(count);
    }
    items_->reserve(count);
  }
  // Puts `item` under `id`, replacing what was there.
  void put(const std::string& id, json::object item) {
    place(id, std::move(item));
    changedOne(id);
  }
  // Takes the item under `id` out, if there is one.
  std::optional<json::object> take(const std::string& id) {
    const auto found = items_->find(id);
    if (found == items_->end()) return std::nullopt;
    std::optional<json::object> item(std::move(found->second));
    batched_->clear();  // it may point at the node that goes
    items_->erase(found);
    changedOne(id);
    return item;
  }
  // Many puts as one change, as when a vault is opened and every item is put at once: the
  // revision moves once, when the batch ends, and the ids are not remembered one by one, as a
  // change that large is sent whole anyway.
  class Batch {
   public:
    explicit Batch(ItemCache& cache) : cache_(cache) { cache_.batched_->clear(); }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch() { cache_.changed(); }
    void put(const std::string& id, json::object item) {
      cache_.batched_->push_back(cache_.place(id, std::move(item)));
    }

   private:
    ItemCache& cache_;
  };

  // Finds the items for a caller that asks for them in the order the last batch put them, as
  // the lists are written after an unlock: each is then the next one put, found without a lookup
  // in the map, whose buckets are spread over megabytes in a large vault. Any other id, and every
  // id once an item has been taken out since, is found by find(): the answers are find()'s
  // whatever the order.
  class Walk {
   public:
    explicit Walk(const ItemCache& cache) : cache_(cache) {}
    const json::object* find(std::string_view id) {
      const auto& batched = *cache_.batched_;
      if (next_ < batched.size() && batched[next_]->first == id) return &batched[next_++]->second;
      return cache_.find(id);
    }

   private:
    const ItemCache& cache_;
    std::size_t next_ = 0;
  };

  // What the lists show changed around the items (e.g. the entries' times, when every item is
  // sealed again under a new key).
  void changed() {
    revision_ = next();
    forgetChanges();
  }

  // How many changed ids are remembered: more than a few hundred changes are an import, an
  // unlock or a sync, after which the whole list is sent anyway.
  static constexpr std::size_t kRemembered = 512;
  // The ids changed after `revision`, each once, when they are known and at most `most`.
  std::optional<std::vector<std::string>> changedSince(std::uint64_t revision,
                                                       std::size_t most) const {
    if (revision < known_ || revision > revision_) return std::nullopt;
    std::vector<std::string> ids;
    std::unordered_set<std::string_view> seen;
    for (const auto& [at, id] : log_) {
      if (at <= revision || !seen.insert(id).second) continue;
      if (ids.size() == most) return std::nullopt;
      ids.push_back(id);
    }
    return ids;
  }

 private:
  // Looked up by view, so that an id is never copied just to be found.
  struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
  };
  struct IdEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
  };
  using Map = std::pmr::unordered_map<std::pmr::string, json::object, IdHash, IdEqual>;

  // The map's nodes, ids and buckets come from an arena of the cache's own, taken in one piece
  // for the whole vault when it opens (reserve). A large vault's index then lies in a few huge
  // pages, its nodes in the order the items were put, which is the order the lists are written
  // in; from the heap they were scattered over as many pages as there are items, and finding
  // each of 100000 items in turn missed the TLB nearly every time. A node left by an item taken
  // out is reused only once the cache is emptied, at the next lock: some 100 bytes an item
  // deleted while the vault is open.
  static constexpr std::size_t kBytesPerItem =
      sizeof(Map::value_type) + 2 * sizeof(void*)  // a node: the item, its id, a link, a hash
      + 32                                         // the id's text, up to 31 characters
      + 16                                         // its part of the buckets, with room
      + sizeof(void*);                             // its place in batched_
  void fresh(std::size_t count) {
    batched_.reset();
    items_.reset();
    arena_.reset();
    arena_.emplace(std::max<std::size_t>(count * kBytesPerItem, 4096), largeBlocks());
    items_.emplace(&*arena_);
    batched_.emplace(&*arena_);
  }

  const Map::value_type* place(std::string_view id, json::object item) {
    if (const auto found = items_->find(id); found != items_->end()) {
      found->second = std::move(item);
      return &*found;
    }
    return &*items_
                 ->emplace(std::piecewise_construct, std::forward_as_tuple(id),
                           std::forward_as_tuple(std::move(item)))
                 .first;
  }

  void changedOne(const std::string& id) {
    revision_ = next();
    if (log_.size() == kRemembered) {
      forgetChanges();
    } else {
      log_.emplace_back(revision_, id);
    }
  }
  // From here on only later changes are known.
  void forgetChanges() {
    log_.clear();
    known_ = revision_;
  }

  static std::uint64_t next() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  std::optional<std::pmr::monotonic_buffer_resource> arena_;
  std::optional<Map> items_;  // after arena_, so that it goes first
  // The nodes the last batch put, in its order, for Walk. A node stays where it is until it is
  // taken out (the map's nodes never move), so this is emptied then, and when the map goes.
  std::optional<std::pmr::vector<const Map::value_type*>> batched_;
  std::uint64_t revision_ = next();
  // Changes after revision known_ are in log_, in order.
  std::uint64_t known_ = revision_;
  std::vector<std::pair<std::uint64_t, std::string>> log_;
};

}  // namespace tainik

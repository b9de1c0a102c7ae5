#include "vault/item_cache.hpp"

#include <gtest/gtest.h>

namespace tainik {
namespace {

using Ids = std::optional<std::vector<std::string>>;

// Whoever showed the items at some revision may be sent only those changed since: the cache must
// name each of them, or say it cannot, never name too few.
TEST(ItemCacheChanges, NameEveryItemChangedSinceARevisionOrNone) {
  ItemCache cache;
  const std::uint64_t empty = cache.revision();
  cache.put("a", json::object{});
  cache.put("b", json::object{});
  const std::uint64_t two = cache.revision();
  cache.put("a", json::object{{"v", 2}});
  cache.take("b");
  cache.take("nothing");  // takes nothing, changes nothing
  EXPECT_EQ(cache.changedSince(empty, 10), (Ids{{"a", "b"}}));
  EXPECT_EQ(cache.changedSince(two, 10), (Ids{{"a", "b"}}));
  EXPECT_EQ(cache.changedSince(cache.revision(), 10), (Ids{std::vector<std::string>{}}));
  EXPECT_EQ(cache.changedSince(empty, 1), std::nullopt) << "more than asked for";
  EXPECT_EQ(cache.changedSince(cache.revision() + 1, 10), std::nullopt)
      << "a revision not yet made";

  // A change of everything (a new key, the cache emptied) leaves nothing to name before it.
  const std::uint64_t before = cache.revision();
  cache.changed();
  EXPECT_EQ(cache.changedSince(before, 10), std::nullopt);
  cache.put("c", json::object{});
  EXPECT_EQ(cache.changedSince(before, 10), std::nullopt);
  const std::uint64_t cleared = [&] {
    cache.clear();
    return cache.revision();
  }();
  cache.put("d", json::object{});
  EXPECT_EQ(cache.changedSince(cleared, 10), (Ids{{"d"}}));

  // Beyond the changes it remembers, it knows only the later ones.
  const std::uint64_t long_ago = cache.revision();
  for (std::size_t i = 0; i < ItemCache::kRemembered + 5; ++i)
    cache.put("e" + std::to_string(i), {});
  EXPECT_EQ(cache.changedSince(long_ago, 10000), std::nullopt);
  const std::uint64_t lately = cache.revision();
  cache.put("f", json::object{});
  EXPECT_EQ(cache.changedSince(lately, 10), (Ids{{"f"}}));

  // A batch is one change of everything: a new revision once it ends, with nothing to name
  // before it, and single changes named again after it.
  const std::uint64_t unbatched = cache.revision();
  {
    ItemCache::Batch batch(cache);
    batch.put("f", json::object{{"v", 2}});
    batch.put("g", json::object{});
    EXPECT_EQ(cache.revision(), unbatched) << "not before it ends";
  }
  EXPECT_GT(cache.revision(), unbatched);
  EXPECT_EQ(cache.changedSince(unbatched, 10), std::nullopt);
  EXPECT_EQ(cache.find("f")->at("v"), 2);
  EXPECT_TRUE(cache.contains("g"));
  const std::uint64_t batched = cache.revision();
  cache.take("g");
  EXPECT_EQ(cache.changedSince(batched, 10), (Ids{{"g"}}));
}

// A walk answers what find() answers, whether the ids come in the batch's order or not, and
// once items have been taken out and put since.
TEST(ItemCacheWalk, FindsWhatFindFinds) {
  ItemCache cache;
  cache.reserve(4);
  {
    ItemCache::Batch batch(cache);
    int n = 0;
    for (const char* id : {"a", "b", "a", "c"}) batch.put(id, json::object{{"n", ++n}});
  }
  EXPECT_EQ(cache.find("a")->at("n"), 3) << "the last put of an id is its item";
  const std::vector<std::vector<std::string>> orders = {
      {"a", "b", "a", "c"},       // the batch's order, an id twice as in a damaged file
      {"a", "x", "b", "a", "c"},  // an id that is not there, on the way
      {"c", "b", "a", "a"},       // another order
  };
  const auto walkFindsWhatFindFinds = [&](const std::string& when) {
    for (const auto& order : orders) {
      ItemCache::Walk walk(cache);
      for (const std::string& id : order) {
        EXPECT_EQ(walk.find(id), cache.find(id)) << when << ", id " << id;
      }
    }
  };
  walkFindsWhatFindFinds("after the batch");
  cache.take("b");
  walkFindsWhatFindFinds("after a take");
  cache.put("b", json::object{{"n", 5}});
  cache.put("x", json::object{{"n", 6}});
  walkFindsWhatFindFinds("after puts");
  cache.clear();
  walkFindsWhatFindFinds("once emptied");
}

}  // namespace
}  // namespace tainik

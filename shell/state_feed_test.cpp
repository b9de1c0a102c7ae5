#include "shell/state_feed.hpp"

#include <gtest/gtest.h>

#include "engine/engine_test_support.hpp"

namespace tainik {
namespace {

class StateFeedTest : public EngineTest {
 protected:
  Engine& unlockedWithItems() {
    Engine& e = created();
    for (const char* title : {"Почта", "Bank"}) {
      Item item;
      item["t"] = "login";
      item["title"] = title;
      item["pass"] = "secret";
      e.save(std::move(item));
    }
    return e;
  }

  // The items sent ahead as the page puts them together.
  static json::array pieced(const std::vector<PageCall>& ahead) {
    json::array items;
    for (std::size_t i = 0; i < ahead.size(); ++i) {
      EXPECT_EQ(ahead[i].body, i == 0 ? StateFeed::kAheadFirst : StateFeed::kAheadMore);
      const json::value piece = json::parse(ahead[i].payload);
      for (const auto& item : piece.as_array()) items.push_back(item);
    }
    return items;
  }

  // What the page holds after an event: the items sent ahead put into the rest of the snapshot,
  // or the whole snapshot.
  static json::value joined(const std::vector<PageCall>& ahead, const PageCall& event) {
    json::value snapshot = json::parse(event.payload);
    if (event.body == StateFeed::kRest) {
      EXPECT_FALSE(ahead.empty()) << "the rest of a snapshot whose items were never sent";
      snapshot.as_object()["items"] = pieced(ahead);
    }
    return snapshot;
  }
};

TEST_F(StateFeedTest, ItemsGoAheadAndTheEventCarriesTheRestWhenTheyAreUnchanged) {
  Engine& e = unlockedWithItems();
  StateFeed feed(e);
  const auto ahead = feed.ahead();
  ASSERT_EQ(ahead.size(), 1u);
  EXPECT_EQ(pieced(ahead).size(), 2u);

  const PageCall event = feed.event();
  EXPECT_EQ(event.body, StateFeed::kRest);
  EXPECT_EQ(json::parse(event.payload).at("items").as_array().size(), 0u);
  EXPECT_EQ(joined(ahead, event), json::value(e.snapshot()));
}

TEST_F(StateFeedTest, LargeItemsGoInPiecesOfWholeItems) {
  Engine& e = created();
  // Each note is over half a piece: two make a piece, the third starts the next.
  for (const char* title : {"a", "b", "c", "d", "e"}) {
    Item item;
    item["t"] = "note";
    item["title"] = title;
    item["notes"] = std::string(StateFeed::kPiece / 2 + 10, 'x');
    e.save(std::move(item));
  }
  StateFeed feed(e);
  const auto ahead = feed.ahead();
  ASSERT_EQ(ahead.size(), 3u);
  std::vector<std::size_t> sizes;
  for (const auto& piece : ahead) sizes.push_back(json::parse(piece.payload).as_array().size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1}));
  EXPECT_EQ(joined(ahead, feed.event()), json::value(e.snapshot()));
}

TEST_F(StateFeedTest, TheWholeSnapshotGoesWhenTheItemsSentAheadAreNotTheCurrentOnes) {
  Engine& e = unlockedWithItems();
  StateFeed feed(e);

  // Changed in the window: the page must not be left with the items sent ahead.
  auto ahead = feed.ahead();
  Item added;
  added["t"] = "note";
  added["title"] = "Новая";
  e.save(std::move(added));
  PageCall event = feed.event();
  EXPECT_EQ(event.body, StateFeed::kWhole);
  EXPECT_EQ(joined(ahead, event), json::value(e.snapshot()));
  EXPECT_EQ(json::parse(event.payload).at("items").as_array().size(), 3u);

  // Items sent ahead serve one event only; an event without a window of its own is whole.
  event = feed.event();
  EXPECT_EQ(event.body, StateFeed::kWhole);
  EXPECT_EQ(json::parse(event.payload), json::value(e.snapshot()));

  // Locked: nothing goes ahead, and the event says locked with no items.
  e.lock();
  EXPECT_TRUE(feed.ahead().empty());
  event = feed.event();
  EXPECT_EQ(event.body, StateFeed::kWhole);
  EXPECT_EQ(json::parse(event.payload).at("locked"), true);
  EXPECT_EQ(json::parse(event.payload).at("items").as_array().size(), 0u);
}

}  // namespace
}  // namespace tainik

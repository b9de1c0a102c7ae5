#include "shell/state_feed.hpp"

#include <gtest/gtest.h>

#include "engine/engine_test_support.hpp"

namespace tainik {
namespace {

// The page's side of the calls, as the bodies do it: what window.__vault was last called with.
struct Page {
  std::optional<json::array> ahead;  // window.__vaultAhead, its pieces joined
  std::optional<json::array> items;  // window.__vaultItems
  std::optional<json::value> shown;
  int asked = 0;  // answers to "state" it had to ask for

  void run(const PageCall& call, const Engine& engine) {
    if (call.body == StateFeed::kAheadFirst) {
      ahead = json::parse(call.payload).as_array();
      return;
    }
    if (call.body == StateFeed::kAheadMore) {
      if (!ahead) return;
      const json::value piece = json::parse(call.payload);
      for (const auto& item : piece.as_array()) ahead->push_back(item);
      return;
    }
    std::optional<json::array> pieces = std::move(ahead);
    ahead.reset();
    json::value snapshot = json::parse(call.payload);
    if (call.body == StateFeed::kRest) {
      if (pieces) {
        snapshot.as_object()["items"] = std::move(*pieces);
      } else {
        ++asked;
        snapshot = engine.snapshot();
      }
    } else if (call.body == StateFeed::kKeep) {
      if (items) {
        snapshot.as_object()["items"] = *items;
      } else {
        ++asked;
        snapshot = engine.snapshot();
      }
    } else {
      ASSERT_EQ(call.body, StateFeed::kWhole);
    }
    items = snapshot.at("items").as_array();
    shown = std::move(snapshot);
  }
};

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

  // One coalescing window: what goes ahead, then the event; the bodies the page ran, in order.
  // With `lostAhead`, the page never ran what went ahead (it was loading).
  std::vector<std::string_view> window(StateFeed& feed, const std::function<void()>& meanwhile = {},
                                       bool lostAhead = false) {
    std::vector<std::string_view> bodies;
    for (const PageCall& piece : feed.ahead()) {
      bodies.push_back(piece.body);
      if (!lostAhead) page.run(piece, engine());
    }
    if (meanwhile) meanwhile();
    const PageCall event = feed.event();
    bodies.push_back(event.body);
    page.run(event, engine());
    return bodies;
  }

  Page page;
};

using Bodies = std::vector<std::string_view>;

TEST_F(StateFeedTest, ItemsGoAheadOnceAndLaterEventsLeaveThePageItsOwn) {
  Engine& e = unlockedWithItems();
  StateFeed feed(e);
  EXPECT_EQ(window(feed), (Bodies{StateFeed::kAheadFirst, StateFeed::kRest}));
  EXPECT_EQ(page.shown, json::value(e.snapshot()));

  // A tick or a setting: the same items, which the page keeps.
  e.set("theme", "dark");
  EXPECT_EQ(window(feed), (Bodies{StateFeed::kKeep}));
  EXPECT_EQ(page.shown, json::value(e.snapshot()));
  EXPECT_EQ(page.shown->at("settings").at("theme"), "dark");

  // A page loaded since has no items of its own and asks for the state.
  page = Page{};
  EXPECT_EQ(window(feed), (Bodies{StateFeed::kKeep}));
  EXPECT_EQ(page.asked, 1);
  EXPECT_EQ(page.shown, json::value(e.snapshot()));
  EXPECT_EQ(window(feed), (Bodies{StateFeed::kKeep}));
  EXPECT_EQ(page.asked, 1);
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
  for (const auto& piece : ahead) {
    sizes.push_back(json::parse(piece.payload).as_array().size());
    page.run(piece, e);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1}));
  page.run(feed.event(), e);
  EXPECT_EQ(page.shown, json::value(e.snapshot()));
}

TEST_F(StateFeedTest, TheWholeSnapshotGoesWhenTheItemsSentAheadAreNotTheCurrentOnes) {
  Engine& e = unlockedWithItems();
  StateFeed feed(e);

  // Changed in the window: the page must not be left with the items sent ahead.
  const auto add = [&] {
    Item added;
    added["t"] = "note";
    added["title"] = "Новая";
    e.save(std::move(added));
  };
  EXPECT_EQ(window(feed, add), (Bodies{StateFeed::kAheadFirst, StateFeed::kWhole}));
  EXPECT_EQ(page.shown, json::value(e.snapshot()));
  EXPECT_EQ(page.shown->at("items").as_array().size(), 3u);
  EXPECT_FALSE(page.ahead);

  // An event without a window of its own: the page still has these items.
  page.run(feed.event(), e);
  EXPECT_EQ(page.shown, json::value(e.snapshot()));

  // Locked: nothing goes ahead, and the event says locked with no items, once.
  e.lock();
  EXPECT_EQ(window(feed), (Bodies{StateFeed::kWhole}));
  EXPECT_EQ(page.shown->at("locked"), true);
  EXPECT_EQ(page.shown->at("items").as_array().size(), 0u);
  EXPECT_EQ(window(feed), (Bodies{StateFeed::kKeep}));
  EXPECT_EQ(page.shown, json::value(e.snapshot()));
}

// Items the page never got ahead must not leave it showing older ones: the next events count
// them as delivered and send only the rest.
TEST_F(StateFeedTest, ItemsLostOnTheWayAreAskedForAtOnce) {
  Engine& e = unlockedWithItems();
  StateFeed feed(e);
  window(feed);
  Item item;
  item["t"] = "note";
  item["title"] = "new";
  e.save(std::move(item));
  EXPECT_EQ(window(feed, {}, true), (Bodies{StateFeed::kAheadFirst, StateFeed::kRest}));
  EXPECT_EQ(page.asked, 1);
  EXPECT_EQ(page.shown->at("items").as_array().size(), 3u);
  EXPECT_EQ(window(feed), (Bodies{StateFeed::kKeep}));
  EXPECT_EQ(page.shown->at("items").as_array().size(), 3u);
}

}  // namespace
}  // namespace tainik

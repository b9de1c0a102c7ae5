#include "shell/state_feed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/engine_test_support.hpp"

namespace tainik {
namespace {

// The page's side of the calls, as web/js/feed.js does it (whose own tests hold it to this):
// what the page last showed.
struct Page {
  std::optional<json::array> ahead;  // the pieces sent ahead, joined
  std::optional<json::array> items;  // the items the page keeps
  std::optional<json::value> shown;
  int asked = 0;  // answers to "state" it had to ask for

  void run(const PageCall& call, const Engine& engine) {
    if (call.kind == StateFeed::kAhead) {
      ahead = json::parse(call.payload).as_array();
      return;
    }
    if (call.kind == StateFeed::kMore) {
      if (!ahead) return;
      const json::value piece = json::parse(call.payload);
      for (const auto& item : piece.as_array()) ahead->push_back(item);
      return;
    }
    std::optional<json::array> pieces = std::move(ahead);
    ahead.reset();
    if (call.kind == StateFeed::kChanges) {
      const json::array both = json::parse(call.payload).as_array();
      json::value snapshot = both.at(0);
      std::optional<json::array> changed =
          items ? applied(*items, both.at(1).as_object()) : std::nullopt;
      if (changed) {
        snapshot.as_object()["items"] = std::move(*changed);
      } else {
        ++asked;
        snapshot = engine.snapshot();
      }
      items = snapshot.at("items").as_array();
      shown = std::move(snapshot);
      return;
    }
    json::value snapshot = json::parse(call.payload);
    if (call.kind == StateFeed::kRest) {
      if (pieces) {
        snapshot.as_object()["items"] = std::move(*pieces);
      } else {
        ++asked;
        snapshot = engine.snapshot();
      }
    } else if (call.kind == StateFeed::kKeep) {
      if (items) {
        snapshot.as_object()["items"] = *items;
      } else {
        ++asked;
        snapshot = engine.snapshot();
      }
    } else {
      ASSERT_EQ(call.kind, StateFeed::kWhole);
    }
    items = snapshot.at("items").as_array();
    shown = std::move(snapshot);
  }

  // The changes applied as web/js/changes.js applies them; nothing when they do not fit.
  static std::optional<json::array> applied(const json::array& held, const json::object& changes) {
    const auto idOf = [](const json::value& item) { return item.at("id").as_string(); };
    json::array out;
    for (const json::value& item : held) {
      bool dropped = false;
      for (const json::value& id : changes.at("drop").as_array()) dropped |= id == idOf(item);
      if (!dropped) out.push_back(item);
    }
    for (const json::value& put : changes.at("put").as_array()) {
      const json::value& item = put.at("item");
      auto same = std::find_if(out.begin(), out.end(),
                               [&](const json::value& i) { return idOf(i) == idOf(item); });
      if (same != out.end()) {
        *same = item;
        continue;
      }
      auto at = out.begin();
      if (!put.at("after").is_null()) {
        at = std::find_if(out.begin(), out.end(),
                          [&](const json::value& i) { return idOf(i) == put.at("after"); });
        if (at == out.end()) return std::nullopt;
        ++at;
      }
      out.insert(at, item);
    }
    if (json::value(static_cast<std::int64_t>(out.size())) != changes.at("count"))
      return std::nullopt;
    return out;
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

  // One coalescing window: what goes ahead, then the event; the kinds of call, in order.
  // With `lostAhead`, the page never ran what went ahead (it was loading).
  std::vector<std::string_view> window(StateFeed& feed, const std::function<void()>& meanwhile = {},
                                       bool lostAhead = false) {
    std::vector<std::string_view> bodies;
    feed.ahead([&](PageCall piece) {
      bodies.push_back(piece.kind);
      if (!lostAhead) page.run(piece, engine());
    });
    if (meanwhile) meanwhile();
    const PageCall event = feed.event();
    bodies.push_back(event.kind);
    page.run(event, engine());
    return bodies;
  }

  // A note over half of Vault::kSpillBytes long, so two fill a piece.
  static void saveHalfAPiece(Engine& e, int i) {
    Item item;
    item["t"] = "note";
    item["title"] = std::to_string(i);
    item["notes"] = std::string(Vault::kSpillBytes / 2 + 10, 'x');
    e.save(std::move(item));
  }

  Page page;
};

using Bodies = std::vector<std::string_view>;

// Whether the items went again is told by the vault's items revision alone: every way the items
// change must send them, and an event that leaves them as they were must not.
TEST_F(StateFeedTest, EveryChangeToTheItemsSendsThemAndNothingElseDoes) {
  Engine& e = unlockedWithItems();
  e.start();
  const Vault::KeyParams params = e.vault.keyParams();
  const Crypto::Key key = Crypto::key(kMasterPassword, params.salt, params.iter);
  StateFeed feed(e);
  window(feed);
  std::string id;

  struct Case {
    const char* name;
    std::function<void()> change;
    Bodies sent;
  };
  // A sync run bringing one record, the same each time.
  const auto pullNote = [&] {
    const std::string text = R"({"t":"note","title":"pulled"})";
    e.vault.applyRemote(
        "vault",
        {RemoteItem{"pulled1", 3, Vault::now(), false,
                    Crypto::seal(asBytes(text), key, Crypto::aad("pulled1", "vault"))}},
        3);
  };
  const Bodies items{StateFeed::kAhead, StateFeed::kRest};
  const Bodies changes{StateFeed::kChanges};
  const Bodies kept{StateFeed::kKeep};
  std::string firstId;
  std::string csv = "name,url,username,password\n";
  for (std::size_t i = 0; i <= StateFeed::kMostChanges; ++i)
    csv += "Site " + std::to_string(i) + ",,u,p\n";
  const Case cases[] = {
      {"the tick", [&] { loop.advance(15); }, kept},
      {"a setting", [&] { e.set("theme", "dark"); }, kept},
      {"a save",
       [&] {
         Item item;
         item["t"] = "note";
         item["title"] = "Новая";
         id = e.save(std::move(item));
       },
       changes},
      {"an edit of the first item",
       [&] {
         Item item = e.vault.list().front();
         firstId = std::string(item.at("id").as_string());
         item["title"] = "Первая";
         e.save(std::move(item));
       },
       changes},
      {"a delete", [&] { e.deleteItem(id); }, changes},
      {"the first item deleted and come back, in its place",
       [&] {
         Item item = e.vault.list().front();
         e.deleteItem(firstId);
         e.save(std::move(item));
       },
       changes},
      {"an import of one row",
       [&] { e.importCSV("name,url,username,password\nBank,https://bank.test,alice,pw-1\n"); },
       changes},
      {"an import of more rows than go as changes", [&] { e.importCSV(csv); }, items},
      {"a record merged by a sync run", pullNote, changes},
      {"the same record again", pullNote, kept},
      {"the lock", [&] { e.lock(); }, Bodies{StateFeed::kWhole}},
      {"another tick while locked", [&] { loop.advance(15); }, kept},
      {"the unlock",
       [&] { EXPECT_EQ(finish([&](auto done) { e.unlock(kMasterPassword, done); }), ""); }, items},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    EXPECT_EQ(window(feed), c.sent);
    EXPECT_EQ(page.shown, json::value(e.snapshot()));
    EXPECT_EQ(page.asked, 0);
  }
}

TEST_F(StateFeedTest, ItemsGoAheadOnceAndLaterEventsLeaveThePageItsOwn) {
  Engine& e = unlockedWithItems();
  StateFeed feed(e);
  EXPECT_EQ(window(feed), (Bodies{StateFeed::kAhead, StateFeed::kRest}));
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

// Each piece is handed over as the list is written, and holds whole items. Each note here is
// over half of Vault::kSpillBytes, so two fill a piece; after an even number the last spill
// leaves no item behind, and no empty piece may follow.
TEST_F(StateFeedTest, LargeItemsGoInPiecesOfWholeItems) {
  const std::vector<std::pair<int, std::vector<std::size_t>>> cases = {
      {0, {0}}, {1, {1}}, {4, {2, 2}}, {5, {2, 2, 1}}};
  Engine& e = created();
  int saved = 0;
  for (const auto& [count, expected] : cases) {
    SCOPED_TRACE(count);
    page = Page{};
    for (int& i = saved; i < count; ++i) saveHalfAPiece(e, i);
    StateFeed feed(e);
    std::vector<std::size_t> sizes;
    std::vector<std::string_view> kinds;
    feed.ahead([&](PageCall piece) {
      sizes.push_back(json::parse(piece.payload).as_array().size());
      kinds.push_back(piece.kind);
      page.run(piece, e);
    });
    EXPECT_EQ(sizes, expected);
    EXPECT_EQ(kinds.front(), StateFeed::kAhead);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), StateFeed::kMore), kinds.size() - 1);
    page.run(feed.event(), e);
    EXPECT_EQ(page.shown, json::value(e.snapshot()));
    EXPECT_EQ(page.asked, 0);
  }
}

// At an unlock the items go ahead as the vault opens them, the same pieces as once it is open,
// and the event that follows leaves them to the page; a wrong password sends nothing.
TEST_F(StateFeedTest, AnUnlockSendsTheItemsAheadWhileTheyOpen) {
  Engine& e = created();
  for (int i = 0; i < 5; ++i) saveHalfAPiece(e, i);
  StateFeed feed(e);
  std::vector<std::string_view> kinds;
  std::vector<std::size_t> sizes;
  bool opened = false;
  const auto send = [&](PageCall piece) {
    kinds.push_back(piece.kind);
    sizes.push_back(json::parse(piece.payload).as_array().size());
    page.run(piece, e);
  };
  e.opening = [&](const Engine::Opener& open) {
    opened = true;
    feed.opening(send, open);
  };
  e.changing = [&] { feed.ahead(send); };
  e.changed = [&] {
    PageCall event = feed.event();
    kinds.push_back(event.kind);
    page.run(event, e);
  };
  e.lock();
  loop.drain();
  kinds.clear();
  EXPECT_EQ(finish([&](auto done) { e.unlock("wrong password", done); }), "Неверный мастер-пароль");
  EXPECT_EQ(kinds, Bodies{});
  EXPECT_EQ(finish([&](auto done) { e.unlock(kMasterPassword, done); }), "");
  EXPECT_TRUE(opened);
  EXPECT_EQ(kinds,
            (Bodies{StateFeed::kAhead, StateFeed::kMore, StateFeed::kMore, StateFeed::kRest}));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1}));
  EXPECT_EQ(page.shown, json::value(e.snapshot()));
  EXPECT_EQ(page.asked, 0);
  // Open already, it still refuses a wrong password.
  EXPECT_EQ(finish([&](auto done) { e.unlock("wrong password", done); }), "Неверный мастер-пароль");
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
  EXPECT_EQ(window(feed, add), (Bodies{StateFeed::kAhead, StateFeed::kWhole}));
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
  std::string csv = "name,url,username,password\n";
  for (std::size_t i = 0; i <= StateFeed::kMostChanges; ++i)
    csv += "Site " + std::to_string(i) + ",,u,p\n";
  e.importCSV(csv);
  const std::size_t count = StateFeed::kMostChanges + 3;
  EXPECT_EQ(window(feed, {}, true), (Bodies{StateFeed::kAhead, StateFeed::kRest}));
  EXPECT_EQ(page.asked, 1);
  EXPECT_EQ(page.shown->at("items").as_array().size(), count);
  EXPECT_EQ(window(feed), (Bodies{StateFeed::kKeep}));
  EXPECT_EQ(page.shown->at("items").as_array().size(), count);
  // So it is for changes the page cannot place among the items it has (loaded since).
  Item item;
  item["t"] = "note";
  item["title"] = "new";
  e.save(std::move(item));
  page.items->erase(page.items->begin() + 3, page.items->end());
  EXPECT_EQ(window(feed), (Bodies{StateFeed::kChanges}));
  EXPECT_EQ(page.asked, 2);
  EXPECT_EQ(page.shown, json::value(e.snapshot()));
}

}  // namespace
}  // namespace tainik

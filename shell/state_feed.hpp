#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/secret_string.hpp"
#include "engine/engine.hpp"

namespace tainik {

// One call of the page's window.__vaultFeed(kind, payload) (web/js/feed.js); the payload is JSON
// text that lists items in the clear.
struct PageCall {
  std::string_view kind;
  SecretString payload;
};

// The engine's "state" events as calls into the desktop page. A snapshot of ten thousand items
// is megabytes of JSON that take WebKit tens of milliseconds to carry into the page and the page
// as long again to parse, while the engine holds every event back 0.05 s to coalesce a burst.
// So the items go ahead as soon as a window opens and the page parses them meanwhile; when the
// window closes, the rest of the snapshot follows and the page joins the two, or, if the items
// changed in between, the whole snapshot goes as before. Either way the page shows the snapshot
// once, as it is at that moment. The items go in pieces of a few hundred kilobytes, each handed
// over as soon as it is written, so the page parses one while the next is still being written
// and handed over. And when the items are those the page got with the last event (the periodic
// tick, a setting, the sync state), they do not go at all: the page keeps its own. Which items
// are which is told by the vault's items revision, so an event whose items have not changed
// costs only its small head. When only a few items changed since those the page got (an edit, a
// deletion, a sync that brought one), just those go, with where they stand in the list: saving
// one item of a hundred thousand sends one.
class StateFeed {
 public:
  explicit StateFeed(const Engine& engine) : engine_(engine) {}
  StateFeed(const StateFeed&) = delete;
  StateFeed& operator=(const StateFeed&) = delete;

  // The kinds of call; what the page does with each is in web/js/feed.js.
  static constexpr std::string_view kAhead = "ahead";  // the first piece of the items
  static constexpr std::string_view kMore = "more";    // a further piece
  static constexpr std::string_view kRest = "rest";    // the snapshot without the items sent ahead
  static constexpr std::string_view kWhole = "whole";  // the whole snapshot
  static constexpr std::string_view kKeep = "keep";    // the snapshot without the page's own items
  // [the snapshot without its items, the changes since the page's own items]
  static constexpr std::string_view kChanges = "changes";
  // Up to how many changed items go as changes rather than the whole list.
  static constexpr std::size_t kMostChanges = 256;

  // For Engine::changing: hands `send` the items to send ahead, piece by piece in order; nothing
  // while the vault is locked or when the page has them already. A piece is a JSON array of whole
  // items, about Vault::kSpillBytes long.
  void ahead(const std::function<void(PageCall)>& send);
  // For Engine::opening: opens the vault with `open` and hands `send` the items as it writes
  // them, the same pieces as ahead() would send once it is open; ahead() then sends nothing.
  void opening(const std::function<void(PageCall)>& send, const Engine::Opener& open);
  // For Engine::changed: the event itself.
  PageCall event();

 private:
  const Engine& engine_;
  std::optional<std::uint64_t> ahead_;      // the items sent ahead in the open window
  std::optional<std::uint64_t> delivered_;  // the items the page got with the last event
};

}  // namespace tainik

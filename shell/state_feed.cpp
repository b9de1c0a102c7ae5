#include "shell/state_feed.hpp"

#include "engine/engine.hpp"

namespace tainik {

void StateFeed::ahead(const std::function<void(PageCall)>& send) {
  ahead_.reset();
  if (engine_.vault.locked()) return;
  const std::uint64_t revision = engine_.vault.itemsRevision();
  if (delivered_ == revision) return;
  if (delivered_ && engine_.vault.changesKnown(*delivered_, kMostChanges)) return;
  ahead_ = revision;
  // The list is spilled between two items: the first spill is "[item,…,item", each later one
  // ",item,…,item", and what is left at the end "…]" (just "]" after a spill at the last item).
  bool first = true;
  const auto piece = [&](std::string_view items) {
    SecretString call;
    call.reserve(items.size() + 2);
    call += '[';
    call += items;
    call += ']';
    send(PageCall{first ? kAhead : kMore, std::move(call)});
    first = false;
  };
  SecretString written;
  engine_.appendSnapshot(written, Engine::SnapshotPart::items, [&](SecretString& text) {
    piece(std::string_view(text).substr(1));
    text.clear();
  });
  std::string_view rest = std::string_view(written).substr(0, written.size() - 1);
  if (!rest.empty()) rest.remove_prefix(1);
  if (first || !rest.empty()) piece(rest);
}

PageCall StateFeed::event() {
  const std::uint64_t revision = engine_.vault.itemsRevision();
  const bool sentAhead = ahead_ == revision;
  ahead_.reset();
  PageCall call{kWhole, {}};
  if (delivered_ == revision) {
    call.kind = kKeep;
  } else if (sentAhead) {
    call.kind = kRest;
  } else if (delivered_ && !engine_.vault.locked()) {
    call.payload += '[';
    engine_.appendSnapshot(call.payload, Engine::SnapshotPart::head);
    call.payload += ',';
    if (engine_.vault.appendChangesJson(call.payload, *delivered_, kMostChanges)) {
      call.payload += ']';
      call.kind = kChanges;
      delivered_ = revision;
      return call;
    }
    call.payload.clear();
  }
  engine_.appendSnapshot(
      call.payload, call.kind == kWhole ? Engine::SnapshotPart::whole : Engine::SnapshotPart::head);
  delivered_ = revision;
  return call;
}

}  // namespace tainik

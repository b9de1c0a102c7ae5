#include "shell/state_feed.hpp"

#include "engine/engine.hpp"

namespace tainik {

std::vector<PageCall> StateFeed::ahead() {
  ahead_.reset();
  std::vector<PageCall> pieces;
  if (engine_.vault.locked()) return pieces;
  const std::uint64_t revision = engine_.vault.itemsRevision();
  if (delivered_ == revision) return pieces;
  if (delivered_ && engine_.vault.changesKnown(*delivered_, kMostChanges)) return pieces;
  ahead_ = revision;
  std::vector<std::size_t> starts;
  SecretString items;
  engine_.appendSnapshot(items, Engine::SnapshotPart::items, &starts);
  // Each piece is an array of whole items; one ends with the item that brings it to kPiece.
  const auto add = [&](std::size_t begin, std::size_t end) {
    SecretString piece;
    piece.reserve(end - begin + 2);
    piece += '[';
    piece.append(items, begin, end - begin);
    piece += ']';
    pieces.push_back(PageCall{pieces.empty() ? kAhead : kMore, std::move(piece)});
  };
  std::size_t begin = 1;  // after the opening bracket
  for (const std::size_t start : starts) {
    if (start == begin || start - 1 - begin < kPiece) continue;
    add(begin, start - 1);
    begin = start;
  }
  add(begin, items.size() - 1);  // up to the closing bracket
  return pieces;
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

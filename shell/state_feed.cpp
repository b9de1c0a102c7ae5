#include "shell/state_feed.hpp"

#include "engine/engine.hpp"

namespace tainik {

namespace {

// Hands on a list of items written with spills as pieces for the page: the first spill is
// "[item,…,item", each later one ",item,…,item", and what is left at the end "…]" (just "]"
// after a spill at the last item). Each piece goes as a JSON array of its own.
class Pieces {
 public:
  explicit Pieces(const std::function<void(PageCall)>& send) : send_(send) {}

  Spill spill() {
    return [this](SecretString& text) {
      piece(std::string_view(text).substr(1));
      text.clear();
    };
  }
  // After the list's closing bracket is written to `written`.
  void finish(const SecretString& written) {
    std::string_view rest = std::string_view(written).substr(0, written.size() - 1);
    if (!rest.empty()) rest.remove_prefix(1);
    if (first_ || !rest.empty()) piece(rest);
  }

 private:
  void piece(std::string_view items) {
    SecretString call;
    call.reserve(items.size() + 2);
    call += '[';
    call += items;
    call += ']';
    send_(PageCall{first_ ? StateFeed::kAhead : StateFeed::kMore, std::move(call)});
    first_ = false;
  }

  const std::function<void(PageCall)>& send_;
  bool first_ = true;
};

}  // namespace

void StateFeed::ahead(const std::function<void(PageCall)>& send) {
  const std::uint64_t revision = engine_.vault.itemsRevision();
  if (ahead_ == revision && !engine_.vault.locked()) return;  // sent while the vault opened
  ahead_.reset();
  if (engine_.vault.locked()) return;
  if (delivered_ == revision) return;
  if (delivered_ && engine_.vault.changesKnown(*delivered_, kMostChanges)) return;
  ahead_ = revision;
  Pieces pieces(send);
  SecretString written;
  engine_.appendSnapshot(written, Engine::SnapshotPart::items, pieces.spill());
  pieces.finish(written);
}

void StateFeed::opening(const std::function<void(PageCall)>& send, const Engine::Opener& open) {
  ahead_.reset();
  Pieces pieces(send);
  SecretString written("[");
  open(written, pieces.spill());
  written += ']';
  pieces.finish(written);
  ahead_ = engine_.vault.itemsRevision();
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

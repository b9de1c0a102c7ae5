#include "shell/state_feed.hpp"

#include <openssl/sha.h>

#include "engine/engine.hpp"

namespace tainik {

StateFeed::Digest StateFeed::digest(std::string_view items) {
  Digest d{};
  SHA256(reinterpret_cast<const unsigned char*>(items.data()), items.size(), d.data());
  return d;
}

std::vector<PageCall> StateFeed::ahead() {
  ahead_.reset();
  std::vector<PageCall> pieces;
  if (engine_.vault.locked()) return pieces;
  std::vector<std::size_t> starts;
  SecretString items = engine_.itemsText(&starts);
  if (delivered_ == digest(items)) return pieces;
  ahead_ = std::move(items);
  const SecretString& sent = *ahead_;
  // Each piece is an array of whole items; one ends with the item that brings it to kPiece.
  const auto add = [&](std::size_t begin, std::size_t end) {
    SecretString piece;
    piece.reserve(end - begin + 2);
    piece += '[';
    piece.append(sent, begin, end - begin);
    piece += ']';
    pieces.push_back(PageCall{pieces.empty() ? kAheadFirst : kAheadMore, std::move(piece)});
  };
  std::size_t begin = 1;  // after the opening bracket
  for (const std::size_t start : starts) {
    if (start == begin || start - 1 - begin < kPiece) continue;
    add(begin, start - 1);
    begin = start;
  }
  add(begin, sent.size() - 1);  // up to the closing bracket
  return pieces;
}

PageCall StateFeed::event() {
  const SecretString items = engine_.itemsText();
  const Digest now = digest(items);
  const bool sentAhead = ahead_ && *ahead_ == items;
  ahead_.reset();
  PageCall call;
  if (delivered_ == now) {
    call = PageCall{kKeep, engine_.snapshotText("[]")};
  } else {
    call = sentAhead ? PageCall{kRest, engine_.snapshotText("[]")}
                     : PageCall{kWhole, engine_.snapshotText(items)};
    delivered_ = now;
  }
  return call;
}

}  // namespace tainik

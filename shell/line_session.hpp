#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "shell/bridge.hpp"

namespace tainik {

// The bridge spoken as JSON lines, for tainik-bridge: each input line is
// {"id": any, "body": request} and gets one output line {"id", "ok"} or {"id", "error"}; events
// go out as {"event", "payload"}. Replies may leave in any order. Loop thread only.
// Lines in both directions carry passwords and items; `writeLine` gets a view of a text that is
// wiped once it returns, so it must not keep a copy of its own (stdio's buffer would be one).
// `writePart`, when given, takes the beginning of a line that `writeLine` (or another part)
// continues: a large event then goes out piece by piece as it is written, instead of being
// held whole. No other line is written between the parts of one.
class LineSession {
 public:
  LineSession(Bridge& bridge, std::function<void(std::string_view)> writeLine,
              std::function<void()> finished, std::function<void(std::string_view)> writePart = {});

  void line(std::string_view text);
  // A line too long to be read (LineReader) stood here: it is answered as a bad message, with
  // the request's id when the line's first bytes `head` hold it (else null), so that the client
  // waiting for it hears.
  void oversized(std::string_view head);
  // No more input: `finished` runs once every request in flight has been answered.
  void endOfInput();
  void event(std::string_view name, std::string_view payloadJson);
  // The same with the payload written by `payload` straight into the line: a state event of a
  // large vault is tens of megabytes, so the line's buffer is kept from one event to the next
  // (wiped after each, as the payload lists every item in the clear) and given back only when
  // the events have become much smaller, as they do once the vault locks.
  void event(std::string_view name, const std::function<void(SecretString& out)>& payload);
  // The same for a payload that may spill `out` as it grows (see Spill): with a `writePart`,
  // what is spilled is written at once.
  void event(std::string_view name,
             const std::function<void(SecretString& out, const Spill& spill)>& payload);

 private:
  // From this size on, a reply goes out in parts (with a `writePart`) instead of being copied
  // into one line first.
  static constexpr std::size_t kPartedReplyBytes = std::size_t{1} << 20;

  void maybeFinish();

  Bridge& bridge_;
  std::function<void(std::string_view)> writeLine_;
  std::function<void()> finished_;
  std::function<void(std::string_view)> writePart_;
  std::size_t inFlight_ = 0;
  bool inputEnded_ = false;
  bool done_ = false;
  SecretString eventLine_;
};

}  // namespace tainik

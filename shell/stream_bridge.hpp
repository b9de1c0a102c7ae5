#pragma once

#include <functional>
#include <thread>

#include "base/loop.hpp"
#include "engine/engine.hpp"
#include "shell/bridge.hpp"
#include "shell/line_session.hpp"

namespace tainik {

// tainik-bridge's plumbing between two file descriptors and the bridge: request lines are read
// from `in` on a thread of its own and handled on the loop; replies and "state" events are
// written to `out` as lines. `finished` runs on the loop once `in` has ended and every request
// has been answered. Lines carry passwords and items, so nothing on the way keeps a copy that is
// not wiped: the read buffer is wiped after every read, and output goes to the descriptor with
// no stdio buffer in between.
class StreamBridge {
 public:
  // Sets `engine.changed`. The engine, loop and bridge outlive this.
  StreamBridge(Engine& engine, Loop& loop, Bridge& bridge, int in, int out,
               std::function<void()> finished);
  StreamBridge(const StreamBridge&) = delete;
  StreamBridge& operator=(const StreamBridge&) = delete;
  // Waits for the reading thread, which ends once `in` has.
  ~StreamBridge();

  // Starts reading. Once, from the loop thread.
  void start();

 private:
  void read();

  Loop& loop_;
  int in_;
  int out_;
  LineSession session_;
  std::thread reader_;
};

}  // namespace tainik

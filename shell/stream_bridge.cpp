#include "shell/stream_bridge.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "shell/line_reader.hpp"

namespace tainik {
namespace {

// The line and its newline with one call where the pipe takes them whole, and without a copy of
// the line. Only the loop thread writes, and it writes the parts of one line before anything
// else, so lines never interleave.
void writeAll(int fd, std::string_view text, bool endOfLine) {
  static const char kNewline = '\n';
  iovec parts[2] = {{const_cast<char*>(text.data()), text.size()},
                    {const_cast<char*>(&kNewline), endOfLine ? 1u : 0u}};
  std::size_t first = 0;
  while (first < 2) {
    const ssize_t n = ::writev(fd, parts + first, static_cast<int>(2 - first));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the reader has gone; there is nobody left to answer
    auto written = static_cast<std::size_t>(n);
    while (first < 2 && written >= parts[first].iov_len) written -= parts[first++].iov_len;
    if (first < 2) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + written;
      parts[first].iov_len -= written;
    }
  }
}

}  // namespace

StreamBridge::StreamBridge(Engine& engine, Loop& loop, Bridge& bridge, int in, int out,
                           std::function<void()> finished)
    : loop_(loop),
      in_(in),
      out_(out),
      session_(
          bridge, [this](std::string_view line) { writeAll(out_, line, true); },
          std::move(finished), [this](std::string_view part) { writeAll(out_, part, false); }) {
  // A state event of a large vault is tens of megabytes: it goes out as it is written, so the
  // reader takes in one piece while the next is written, and the whole text is never held.
  engine.changed = [this, &engine] {
    session_.event("state", [&engine](SecretString& out, const Spill& spill) {
      engine.appendSnapshot(out, Engine::SnapshotPart::whole, spill);
    });
  };
}

StreamBridge::~StreamBridge() {
  if (reader_.joinable()) reader_.join();
}

void StreamBridge::start() {
  reader_ = std::thread([this] { read(); });
}

void StreamBridge::read() {
  {
    LineReader lines(
        LineReader::kMaxLine,
        [this](SecretString& line) {
          loop_.post([this, line = std::move(line)] { session_.line(line); });
        },
        [this](std::string_view head) {
          loop_.post([this, head = SecretString(head)] { session_.oversized(head); });
        });
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const ssize_t n = ::read(in_, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      lines.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      // A fixed buffer, reused: each read overwrites only its own length, so what an earlier,
      // longer read left would stay for the life of the process.
      wipe(buffer.data(), static_cast<std::size_t>(n));
      // Before blocking for the next: a line leaves its bytes below this frame (the reader's
      // and the post's copies) and in the vector registers that moved it, and while the thread
      // waits nothing else runs here to overwrite them, however many lines follow.
      scrubStack();
    }
    lines.finish();
  }
  scrubStack();
  loop_.post([this] { session_.endOfInput(); });
}

}  // namespace tainik

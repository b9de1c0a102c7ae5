#include "shell/stream_bridge.hpp"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "shell/line_reader.hpp"

namespace tainik {
namespace {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the reader has gone; there is nobody left to answer
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

StreamBridge::StreamBridge(Engine& engine, Loop& loop, Bridge& bridge, int in, int out,
                           std::function<void()> finished)
    : loop_(loop),
      in_(in),
      out_(out),
      session_(
          bridge,
          [this](std::string_view line) {
            // One write of the line and its newline, so lines never interleave; the copy is a
            // SecretString like the line itself.
            SecretString whole;
            whole.reserve(line.size() + 1);
            whole.append(line);
            whole.push_back('\n');
            writeAll(out_, whole);
          },
          std::move(finished)) {
  engine.changed = [this, &engine] {
    session_.event("state", [&engine](SecretString& out) { engine.appendSnapshot(out); });
  };
}

StreamBridge::~StreamBridge() {
  if (reader_.joinable()) reader_.join();
}

void StreamBridge::start() { reader_ = std::thread([this] { read(); }); }

void StreamBridge::read() {
  {
    LineReader lines(
        LineReader::kMaxLine,
        [this](SecretString& line) {
          loop_.post([this, line = std::move(line)] { session_.line(line); });
        },
        [this] { loop_.post([this] { session_.oversized(); }); });
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const ssize_t n = ::read(in_, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      lines.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      // A fixed buffer, reused: each read overwrites only its own length, so what an earlier,
      // longer read left would stay for the life of the process.
      wipe(buffer.data(), static_cast<std::size_t>(n));
    }
    lines.finish();
  }
  scrubStack();
  loop_.post([this] { session_.endOfInput(); });
}

}  // namespace tainik

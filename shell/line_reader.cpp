/*
 * Gathers the current line across feed() calls until a newline or finish() sends it through
 * endLine(), which delivers or reports it and wipes the buffer.
 */
#include "shell/line_reader.hpp"

namespace tainik {

LineReader::LineReader(std::size_t limit, std::function<void(SecretString&)> line,
                       std::function<void()> tooLong)
    : limit_(limit), line_(std::move(line)), tooLong_(std::move(tooLong)) {}

void LineReader::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view part = bytes.substr(0, end);
    if (!overflowed_) {
      // With a limit of 8, holding 7 bytes and receiving 2 drops the line; its remaining bytes are
      // skipped up to the newline.
      if (current_.size() + part.size() > limit_) {
        current_.wipeAll();
        overflowed_ = true;
      } else {
        current_.append(part);
      }
    }
    if (end == std::string_view::npos) return;
    endLine();
    bytes.remove_prefix(end + 1);
  }
}

void LineReader::finish() {
  // Input that ended in a newline adds no empty line here.
  if (!current_.empty() || overflowed_) endLine();
}

void LineReader::endLine() {
  if (overflowed_) {
    overflowed_ = false;
    tooLong_();
  } else {
    line_(current_);
  }
  current_.wipeAll();  // also what a line moved away left in the inline buffer
}

}  // namespace tainik

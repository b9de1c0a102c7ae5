/*
 * Gathers the pieces of each line in current_ until a newline, or finish() at the end of the
 * stream, has endLine() hand it on. Once a line passes the limit only its beginning stays, in
 * head_, and the rest is skipped up to its newline.
 */
#include "shell/line_reader.hpp"

#include <algorithm>

namespace tainik {

LineReader::LineReader(std::size_t limit, std::function<void(SecretString&)> line,
                       std::function<void(std::string_view)> tooLong)
    : limit_(limit), line_(std::move(line)), tooLong_(std::move(tooLong)) {}

void LineReader::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view part = bytes.substr(0, end);
    if (!overflowed_) {
      if (current_.size() + part.size() > limit_) {
        // With a limit of 8, "123456" held and "789" arriving, head_ becomes "12345678". It must
        // start empty, or keep - head_.size() could wrap.
        const std::size_t keep = std::min(limit_, kHeadBytes);
        head_.append(std::string_view(current_).substr(0, keep));
        head_.append(part.substr(0, keep - head_.size()));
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
  if (!current_.empty() || overflowed_) endLine();
}

void LineReader::endLine() {
  if (overflowed_) {
    overflowed_ = false;
    tooLong_(head_);
    head_.wipeAll();
  } else {
    line_(current_);
  }
  current_.wipeAll();  // also what a line moved away left in the inline buffer
}

}  // namespace tainik

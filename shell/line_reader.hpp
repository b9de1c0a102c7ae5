#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/secret_string.hpp"

namespace tainik {

// Splits a byte stream into lines for tainik-bridge, holding at most `limit` bytes of a line: a
// longer line is dropped as it arrives, byte by byte past the limit, and reported once it ends,
// so a runaway request costs no more memory than the limit. Any thread; one reader.
class LineReader {
 public:
  // The longest request line tainik-bridge accepts (docs/bridge.md): far above a CSV import of
  // tens of thousands of logins, far below what would strain the machine.
  static constexpr std::size_t kMaxLine = 32u << 20;

  // How much of a line over the limit is kept, for its reply to find the request's id in.
  static constexpr std::size_t kHeadBytes = 4096;

  // `line` gets each complete line without its newline (it may take the text); `tooLong` is
  // called in a line's place when it was over the limit, with the line's first bytes (up to
  // kHeadBytes, and no more than the limit).
  LineReader(std::size_t limit, std::function<void(SecretString&)> line,
             std::function<void(std::string_view head)> tooLong);
  // The next bytes of the stream, cut anywhere.
  void feed(std::string_view bytes);
  // The stream ended: a last line without a newline still counts.
  void finish();

 private:
  void endLine();

  std::size_t limit_;
  std::function<void(SecretString&)> line_;
  std::function<void(std::string_view)> tooLong_;
  SecretString current_;  // requests carry passwords
  SecretString head_;     // of a line over the limit
  bool overflowed_ = false;
};

}  // namespace tainik

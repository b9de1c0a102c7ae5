#pragma once

#include <cstdint>
#include <string_view>

namespace tainik {

// The system clipboard. Loop thread only.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Puts `text` on the clipboard with the hint that clipboard managers must not record it, and
  // returns a token for exactly this content.
  virtual std::uint64_t write(std::string_view text) = 0;
  // Empties the clipboard, but only if it still holds the content `token` was given for: a later
  // copy here or in any other program makes this do nothing.
  virtual void clearIfOwned(std::uint64_t token) = 0;
};

}  // namespace tainik

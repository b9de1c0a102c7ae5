/*
 * Splits a stream of length-prefixed frames into bodies, and writes such frames.
 */
#include "browser/frame.hpp"

#include <cstdint>
#include <cstring>

namespace tainik {

bool FrameReader::feed(std::string_view bytes,
                       const std::function<void(std::string_view body)>& frame) {
  if (broken_) return false;
  buffer_.append(bytes);
  std::size_t at = 0;
  while (buffer_.size() - at >= sizeof(std::uint32_t)) {
    std::uint32_t length = 0;
    std::memcpy(&length, buffer_.data() + at, sizeof(length));
    if (length > kMaxFrame) {
      broken_ = true;
      buffer_.wipeAll();
      return false;
    }
    // The body is incomplete: its prefix stays buffered too and is read again on the next call.
    if (buffer_.size() - at - sizeof(length) < length) break;
    // The view points into buffer_, so it is valid only during the callback.
    frame(std::string_view(buffer_).substr(at + sizeof(length), length));
    at += sizeof(length) + length;
  }
  // Wiped before erase(), which moves any remaining bytes to the front.
  wipe(buffer_.data(), at);
  buffer_.erase(0, at);
  return true;
}

void appendFrame(SecretString& out, std::string_view body) {
  const auto length = static_cast<std::uint32_t>(body.size());
  char prefix[sizeof(length)];
  std::memcpy(prefix, &length, sizeof(length));
  out.append(prefix, sizeof(prefix));
  out.append(body);
}

}  // namespace tainik

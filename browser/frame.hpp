#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "base/secret_string.hpp"

namespace tainik {

// Native messaging frames, which the host also speaks to the app unchanged: a 32-bit length in
// this machine's byte order, then that many bytes of UTF-8 JSON. Nothing larger than kMaxFrame
// is taken, either way: Chromium refuses messages over 1 MB from a host, and nothing the
// extension sends comes near it.
inline constexpr std::size_t kMaxFrame = 1024 * 1024;

// Cuts a byte stream into frames. The bytes may carry passwords (set-login), so the buffer is
// wiped as frames leave it.
class FrameReader {
 public:
  // Takes the next bytes and shows `frame` each body they complete, in order. False once a
  // frame announces more than kMaxFrame bytes: the stream cannot be trusted after that, and
  // nothing more is read from it.
  bool feed(std::string_view bytes, const std::function<void(std::string_view body)>& frame);
  // Whether part of a frame is waiting for the rest.
  bool partial() const { return !buffer_.empty(); }

 private:
  SecretString buffer_;
  bool broken_ = false;
};

// Appends `body` as one frame.
void appendFrame(SecretString& out, std::string_view body);

}  // namespace tainik

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tainik {

using Bytes = std::vector<std::uint8_t>;

inline std::span<const std::uint8_t> asBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view asText(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Standard base64 (RFC 4648 section 4) with "=" padding and no line breaks.
std::string base64Encode(std::span<const std::uint8_t> data);

// Strict decoding: the length must be a multiple of four, every character must belong to the
// alphabet (no white space or line breaks) and "=" may only close the text. Anything else is
// nothing. Unused low bits of the last group are ignored, as common decoders do.
std::optional<Bytes> base64Decode(std::string_view text);
// The same into `out`, reusing its memory; false (and `out` unspecified) on bad text.
bool base64DecodeInto(std::string_view text, Bytes& out);

// Lower-case hexadecimal.
std::string hexEncode(std::span<const std::uint8_t> data);

}  // namespace tainik

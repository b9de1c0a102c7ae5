/*
 * Turns bytes into base64 and hexadecimal text, and base64 back into bytes. Both directions of
 * base64 work from one alphabet: the encoder indexes it, and the decoder uses a 256-entry inverse
 * table built from it at compile time. Each conversion computes its output size first and then
 * fills the buffer in place, so the size formulas and the loops must agree.
 */
#include "base/bytes.hpp"

#include <array>

namespace tainik {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 marks a byte outside the alphabet, "=" included, so that a group can be tested by its sign.
constexpr std::array<std::int8_t, 256> makeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kDecode = makeDecodeTable();

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> data) {
  std::string out;
  // Whole-number division rounds up to full groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.resize((data.size() + 2) / 3 * 4);
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  const std::size_t rest = data.size() - i;
  if (rest > 0) {
    std::uint32_t v = data[i] << 16;
    if (rest == 2) v |= data[i + 1] << 8;
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
  Bytes out;
  if (!base64DecodeInto(text, out)) return std::nullopt;
  return out;
}

bool base64DecodeInto(std::string_view text, Bytes& out) {
  if (text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  // A non-empty text has at least four characters here, so the one before the last exists. Eight
  // characters ending in one "=" give 8 / 4 * 3 - 1 = 5 bytes.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  out.resize(text.size() / 4 * 3 - padding);
  const auto value = [&](std::size_t i) { return kDecode[static_cast<unsigned char>(text[i])]; };
  std::size_t o = 0;
  const std::size_t whole = padding ? text.size() - 4 : text.size();
  for (std::size_t i = 0; i < whole; i += 4) {
    const int a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
    // A single -1 makes the whole OR negative, so one test covers four characters; a "=" before
    // the last group is caught here too.
    if ((a | b | c | d) < 0) return false;
    const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
    out[o++] = static_cast<std::uint8_t>(v >> 16);
    out[o++] = static_cast<std::uint8_t>(v >> 8);
    out[o++] = static_cast<std::uint8_t>(v);
  }
  if (padding) {
    const std::size_t i = whole;
    const int a = value(i), b = value(i + 1), c = padding == 1 ? value(i + 2) : 0;
    if ((a | b | c) < 0) return false;
    const std::uint32_t v = (a << 18) | (b << 12) | (c << 6);
    out[o++] = static_cast<std::uint8_t>(v >> 16);
    if (padding == 1) out[o++] = static_cast<std::uint8_t>(v >> 8);
  }
  return true;
}

std::string hexEncode(std::span<const std::uint8_t> data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(data.size() * 2, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) {
    out[2 * i] = kHex[data[i] >> 4];
    out[2 * i + 1] = kHex[data[i] & 15];
  }
  return out;
}

}  // namespace tainik

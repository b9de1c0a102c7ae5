/*
 * Computes SHA-256 blocks with plain 32-bit integer arithmetic and builds the HMAC iteration on
 * the same inlined block step. Both public functions own a schedule buffer, lend it to compress
 * and wipe it before returning. The chain keeps one message block for its whole run: the first
 * eight words carry the current digest, while the padding and length words stay as set until the
 * final wipe.
 */
#include <bit>

#include "base/secure.hpp"
#include "base/sha256_block.hpp"

namespace tainik::sha256 {
namespace {

// The expanded message schedule. Callers own it so that a long loop wipes it once at the end
// rather than after every block.
using Schedule = std::array<std::uint32_t, 64>;

inline std::uint32_t bigSigma0(std::uint32_t x) {
  return std::rotr(x, 2) ^ std::rotr(x, 13) ^ std::rotr(x, 22);
}
inline std::uint32_t bigSigma1(std::uint32_t x) {
  return std::rotr(x, 6) ^ std::rotr(x, 11) ^ std::rotr(x, 25);
}
inline std::uint32_t smallSigma0(std::uint32_t x) {
  return std::rotr(x, 7) ^ std::rotr(x, 18) ^ (x >> 3);
}
inline std::uint32_t smallSigma1(std::uint32_t x) {
  return std::rotr(x, 17) ^ std::rotr(x, 19) ^ (x >> 10);
}

// One round with the roles of the eight words passed in rotated order, so that a run of eight
// calls needs no shuffling of values between variables.
inline void oneRound(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t& d,
                     std::uint32_t e, std::uint32_t f, std::uint32_t g, std::uint32_t& h,
                     std::uint32_t kw) {
  const std::uint32_t t1 = h + bigSigma1(e) + ((e & f) ^ (~e & g)) + kw;
  const std::uint32_t t2 = bigSigma0(a) + ((a & b) ^ (a & c) ^ (b & c));
  // Only d and h change: d becomes the next e and h the next a, while the other six words just
  // change names. The old h is already folded into t1, so overwriting it here loses nothing.
  d += t1;
  h = t1 + t2;
}

inline void compress(State& state, const Block& block, Schedule& w) {
  for (std::size_t i = 0; i < 16; ++i) w[i] = block[i];
  for (std::size_t i = 16; i < 64; ++i) {
    // Unsigned addition wraps modulo 2^32, as the algorithm requires. The first expanded word,
    // w[16], draws on w[14], w[9], w[1] and w[0].
    w[i] = smallSigma1(w[i - 2]) + w[i - 7] + smallSigma0(w[i - 15]) + w[i - 16];
  }
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (std::size_t i = 0; i < 64; i += 8) {
    oneRound(a, b, c, d, e, f, g, h, kRoundConstants[i] + w[i]);
    // The previous call left the new a in h, so h now comes first; after eight calls the names
    // line up again.
    oneRound(h, a, b, c, d, e, f, g, kRoundConstants[i + 1] + w[i + 1]);
    oneRound(g, h, a, b, c, d, e, f, kRoundConstants[i + 2] + w[i + 2]);
    oneRound(f, g, h, a, b, c, d, e, kRoundConstants[i + 3] + w[i + 3]);
    oneRound(e, f, g, h, a, b, c, d, kRoundConstants[i + 4] + w[i + 4]);
    oneRound(d, e, f, g, h, a, b, c, kRoundConstants[i + 5] + w[i + 5]);
    oneRound(c, d, e, f, g, h, a, b, kRoundConstants[i + 6] + w[i + 6]);
    oneRound(b, c, d, e, f, g, h, a, kRoundConstants[i + 7] + w[i + 7]);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

}  // namespace

void compressPortable(State& state, const Block& block) {
  Schedule w;
  compress(state, block, w);
  wipe(w.data(), sizeof w);
}

void hmacChainPortable(const State& innerPad, const State& outerPad, State& u, State& t,
                       std::uint32_t rounds) {
  Block block = hmacDigestBlock(u);
  State s{};
  Schedule w;
  for (std::uint32_t r = 0; r < rounds; ++r) {
    // compress adds into its argument, so each hash must restart from a fresh copy of the pad
    // state.
    s = innerPad;
    compress(s, block, w);
    for (std::size_t i = 0; i < s.size(); ++i) block[i] = s[i];
    s = outerPad;
    compress(s, block, w);
    for (std::size_t i = 0; i < s.size(); ++i) {
      block[i] = s[i];
      t[i] ^= s[i];
    }
  }
  // With zero rounds the block still holds the original u, so u and t come out unchanged.
  for (std::size_t i = 0; i < u.size(); ++i) u[i] = block[i];
  wipe(block.data(), sizeof block);
  wipe(s.data(), sizeof s);
  wipe(w.data(), sizeof w);
}

}  // namespace tainik::sha256

// Only this file is compiled for the SHA extensions, and only inside the functions marked so;
// the rest of the program stays runnable on any x86-64 and reaches these through cpuHasShaNi().

#include "base/sha256_block.hpp"

#if defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>

namespace tainik::sha256 {
namespace {

// SHA256RNDS2 keeps the state as two vectors, (A,B,E,F) and (C,D,G,H), highest lane first;
// the rest of the code, and the message words a digest turns into, use A..H in order.
struct Lanes {
  __m128i abef;
  __m128i cdgh;
};

[[gnu::target("sha,sse4.1"), gnu::always_inline]] inline Lanes toLanes(__m128i abcd, __m128i efgh) {
  const __m128i badc = _mm_shuffle_epi32(abcd, 0xB1);
  const __m128i hgfe = _mm_shuffle_epi32(efgh, 0x1B);
  return {_mm_alignr_epi8(badc, hgfe, 8), _mm_blend_epi16(hgfe, badc, 0xF0)};
}

[[gnu::target("sha,sse4.1"), gnu::always_inline]] inline void fromLanes(const Lanes& lanes,
                                                                        __m128i& abcd,
                                                                        __m128i& efgh) {
  const __m128i abef = _mm_shuffle_epi32(lanes.abef, 0x1B);
  const __m128i ghcd = _mm_shuffle_epi32(lanes.cdgh, 0xB1);
  abcd = _mm_blend_epi16(abef, ghcd, 0xF0);
  efgh = _mm_alignr_epi8(ghcd, abef, 8);
}

inline __m128i loadWords(const std::uint32_t* words) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
}
inline void storeWords(std::uint32_t* words, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(words), v);
}

// Message words arrive as four vectors of four words each, W0 in the lowest lane.
[[gnu::target("sha,sse4.1"), gnu::always_inline]] inline void compress(Lanes& state, __m128i m0,
                                                                       __m128i m1, __m128i m2,
                                                                       __m128i m3) {
  const Lanes start = state;
  __m128i m[4] = {m0, m1, m2, m3};
#pragma GCC unroll 16
  for (int group = 0; group < 16; ++group) {
    __m128i& w = m[group % 4];
    if (group >= 4) {
      // w holds W[t-16..t-13]; the other three slots hold the three groups after it.
      const __m128i back1 = m[(group + 3) % 4];
      const __m128i back2 = m[(group + 2) % 4];
      w = _mm_sha256msg1_epu32(w, m[(group + 1) % 4]);
      w = _mm_add_epi32(w, _mm_alignr_epi8(back1, back2, 4));
      w = _mm_sha256msg2_epu32(w, back1);
    }
    __m128i wk = _mm_add_epi32(w, loadWords(&kRoundConstants[4 * group]));
    state.cdgh = _mm_sha256rnds2_epu32(state.cdgh, state.abef, wk);
    wk = _mm_shuffle_epi32(wk, 0x0E);
    state.abef = _mm_sha256rnds2_epu32(state.abef, state.cdgh, wk);
  }
  state.abef = _mm_add_epi32(state.abef, start.abef);
  state.cdgh = _mm_add_epi32(state.cdgh, start.cdgh);
}

}  // namespace

[[gnu::target("sha,sse4.1")]] void compressShaNi(State& state, const Block& block) {
  Lanes lanes = toLanes(loadWords(&state[0]), loadWords(&state[4]));
  compress(lanes, loadWords(&block[0]), loadWords(&block[4]), loadWords(&block[8]),
           loadWords(&block[12]));
  __m128i abcd, efgh;
  fromLanes(lanes, abcd, efgh);
  storeWords(&state[0], abcd);
  storeWords(&state[4], efgh);
}

[[gnu::target("sha,sse4.1")]] void hmacChainShaNi(const State& innerPad, const State& outerPad,
                                                  State& u, State& t, std::uint32_t rounds) {
  const Lanes inner = toLanes(loadWords(&innerPad[0]), loadWords(&innerPad[4]));
  const Lanes outer = toLanes(loadWords(&outerPad[0]), loadWords(&outerPad[4]));
  const Block tail = hmacDigestBlock(State{});
  const __m128i tail0 = loadWords(&tail[8]);
  const __m128i tail1 = loadWords(&tail[12]);
  __m128i u0 = loadWords(&u[0]), u1 = loadWords(&u[4]);
  __m128i t0 = loadWords(&t[0]), t1 = loadWords(&t[4]);
  for (std::uint32_t r = 0; r < rounds; ++r) {
    Lanes s = inner;
    compress(s, u0, u1, tail0, tail1);
    fromLanes(s, u0, u1);
    s = outer;
    compress(s, u0, u1, tail0, tail1);
    fromLanes(s, u0, u1);
    t0 = _mm_xor_si128(t0, u0);
    t1 = _mm_xor_si128(t1, u1);
  }
  storeWords(&u[0], u0);
  storeWords(&u[4], u1);
  storeWords(&t[0], t0);
  storeWords(&t[4], t1);
}

bool cpuHasShaNi() {
  // Asked of CPUID itself: clang 14, which builds the fuzz targets, does not know "sha" as a
  // feature name of __builtin_cpu_supports.
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_SSE4_1) == 0) return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    return (b & bit_SHA) != 0;
  }();
  return has;
}

}  // namespace tainik::sha256

#else

#include <stdexcept>

namespace tainik::sha256 {

void compressShaNi(State&, const Block&) {
  throw std::logic_error("SHA-256 extensions are built for x86-64 only");
}
void hmacChainShaNi(const State&, const State&, State&, State&, std::uint32_t) {
  throw std::logic_error("SHA-256 extensions are built for x86-64 only");
}
bool cpuHasShaNi() { return false; }

}  // namespace tainik::sha256

#endif

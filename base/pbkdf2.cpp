/*
 * Derives key bytes from a password and a salt with HMAC-SHA-256, one 32-byte block of output per
 * index. The public functions settle on a pair of compression routines, then turn the password
 * into two pad states that start every HMAC of the call. For each index a Hasher absorbs salt and
 * index for the first HMAC value, and the chain routine runs the remaining iterations. Pad states
 * and Hasher wipe themselves when destroyed; the output loop wipes its own locals after each
 * block.
 */
#include "base/pbkdf2.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <stdexcept>

#include "base/secure.hpp"
#include "base/sha256_block.hpp"

namespace tainik {
namespace {

using sha256::Block;
using sha256::State;

constexpr std::size_t kBlockSize = 64;
constexpr std::size_t kDigestSize = 32;

struct Backend {
  void (*compress)(State&, const Block&);
  void (*chain)(const State&, const State&, State&, State&, std::uint32_t);
};

Backend backendFor(Sha256Impl impl) {
  switch (impl) {
    case Sha256Impl::kShaNi:
      if (!sha256::cpuHasShaNi()) {
        throw std::invalid_argument("this CPU has no SHA-256 instructions");
      }
      return {sha256::compressShaNi, sha256::hmacChainShaNi};
    case Sha256Impl::kPortable:
      break;
  }
  return {sha256::compressPortable, sha256::hmacChainPortable};
}

// Needs 4 * block.size() readable bytes. SHA-256 words are big-endian: 61 62 63 80 becomes
// 0x61626380.
Block readBlock(const std::uint8_t* bytes) {
  Block block;
  for (std::size_t i = 0; i < block.size(); ++i) {
    const std::uint8_t* p = bytes + 4 * i;
    block[i] = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
               (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
  }
  return block;
}

void writeBigEndian(std::uint32_t word, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(word >> 24);
  out[1] = static_cast<std::uint8_t>(word >> 16);
  out[2] = static_cast<std::uint8_t>(word >> 8);
  out[3] = static_cast<std::uint8_t>(word);
}

// SHA-256 over messages of any length, continuing from a state that has already absorbed whole
// blocks. Only the few messages outside the round loop go through here: a long password and
// salt || INT(i).
class Hasher {
 public:
  // `absorbed` counts bytes and has to be a multiple of 64, because the buffer starts empty. It
  // matters only to the length in the padding: 64 absorbed, a 16-byte salt and a 4-byte index give
  // 84 bytes, or 672 bits.
  Hasher(Backend backend, const State& state, std::uint64_t absorbed)
      : backend_(backend), state_(state), total_(absorbed) {}
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  ~Hasher() {
    wipe(state_.data(), sizeof state_);
    wipe(buffer_.data(), buffer_.size());
    wipe(block_.data(), sizeof block_);
  }

  // A full buffer is compressed at once, so used_ is below 64 on return and finish() has room for
  // its 0x80 byte.
  void update(std::span<const std::uint8_t> data) {
    total_ += data.size();
    while (!data.empty()) {
      const std::size_t take = std::min(data.size(), kBlockSize - used_);
      std::copy_n(data.begin(), take, buffer_.begin() + used_);
      used_ += take;
      data = data.subspan(take);
      if (used_ == kBlockSize) compressBuffer();
    }
  }

  State finish() {
    const std::uint64_t bits = total_ * 8;
    buffer_[used_++] = 0x80;
    // The last 8 bytes belong to the length. With 55 bytes buffered the marker makes 56 and
    // everything fits; with 56 it makes 57, so this block is zero-filled and compressed, and the
    // length goes into a fresh one.
    if (used_ > kBlockSize - 8) {
      std::fill(buffer_.begin() + used_, buffer_.end(), 0);
      compressBuffer();
    }
    std::fill(buffer_.begin() + used_, buffer_.end() - 8, 0);
    for (std::size_t i = 0; i < 8; ++i) {
      buffer_[kBlockSize - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    compressBuffer();
    return state_;
  }

 private:
  void compressBuffer() {
    block_ = readBlock(buffer_.data());
    backend_.compress(state_, block_);
    used_ = 0;
  }

  Backend backend_;
  State state_;
  std::uint64_t total_;
  std::array<std::uint8_t, kBlockSize> buffer_{};
  Block block_{};
  std::size_t used_ = 0;
};

// The HMAC key schedule: the states after absorbing key^ipad and key^opad, computed once and
// then the starting point of every hash in the derivation.
struct PadStates {
  State inner;
  State outer;

  PadStates(Backend backend, std::span<const std::uint8_t> password) {
    std::array<std::uint8_t, kBlockSize> key{};
    // A key of exactly 64 bytes is used as it is; from 65 on, its digest fills the first 32 bytes
    // and the rest stay zero.
    if (password.size() > kBlockSize) {
      Hasher hasher(backend, sha256::kInitialState, 0);
      hasher.update(password);
      State digest = hasher.finish();
      for (std::size_t i = 0; i < digest.size(); ++i) writeBigEndian(digest[i], &key[4 * i]);
      wipe(digest.data(), sizeof digest);
    } else {
      std::copy(password.begin(), password.end(), key.begin());
    }
    inner = padState(backend, key, 0x36);
    outer = padState(backend, key, 0x5c);
    wipe(key.data(), key.size());
  }
  PadStates(const PadStates&) = delete;
  PadStates& operator=(const PadStates&) = delete;
  ~PadStates() {
    wipe(inner.data(), sizeof inner);
    wipe(outer.data(), sizeof outer);
  }

 private:
  // Compresses one whole 64-byte block, which is why a Hasher started from `inner` is told that 64
  // bytes are already absorbed.
  static State padState(Backend backend, const std::array<std::uint8_t, kBlockSize>& key,
                        std::uint8_t pad) {
    std::array<std::uint8_t, kBlockSize> padded;
    for (std::size_t i = 0; i < kBlockSize; ++i) padded[i] = key[i] ^ pad;
    Block block = readBlock(padded.data());
    State state = sha256::kInitialState;
    backend.compress(state, block);
    wipe(padded.data(), padded.size());
    wipe(block.data(), sizeof block);
    return state;
  }
};

}  // namespace

bool sha256ShaNiAvailable() { return sha256::cpuHasShaNi(); }

void pbkdf2HmacSha256(Sha256Impl impl, std::span<const std::uint8_t> password,
                      std::span<const std::uint8_t> salt, std::uint32_t iterations,
                      std::span<std::uint8_t> out) {
  // Zero would also wrap the `iterations - 1` passed to the chain below to 4294967295.
  if (iterations == 0) throw std::invalid_argument("PBKDF2 needs at least one iteration");
  // RFC 8018 caps the output at (2^32 - 1) blocks, since the block index is 32 bits.
  if ((out.size() + kDigestSize - 1) / kDigestSize > std::numeric_limits<std::uint32_t>::max()) {
    throw std::invalid_argument("PBKDF2 output too long");
  }
  const Backend backend = backendFor(impl);
  const PadStates pads(backend, password);

  std::uint32_t index = 1;
  for (std::size_t offset = 0; offset < out.size(); offset += kDigestSize, ++index) {
    // U_1 = HMAC(P, S || INT(i)).
    Hasher innerHash(backend, pads.inner, kBlockSize);
    innerHash.update(salt);
    std::array<std::uint8_t, 4> indexBytes;
    writeBigEndian(index, indexBytes.data());
    innerHash.update(indexBytes);
    State u = innerHash.finish();
    // The inner digest, laid out as one block, is all that the outer hash takes after its pad
    // block, so a single compression from pads.outer finishes the HMAC.
    Block block = sha256::hmacDigestBlock(u);
    u = pads.outer;
    backend.compress(u, block);

    State t = u;
    backend.chain(pads.inner, pads.outer, u, t, iterations - 1);

    // The last block may be cut short: for 100 bytes the offsets are 0, 32, 64 and 96, and the
    // last takes 4.
    const std::size_t take = std::min(kDigestSize, out.size() - offset);
    std::array<std::uint8_t, kDigestSize> bytes;
    for (std::size_t i = 0; i < t.size(); ++i) writeBigEndian(t[i], &bytes[4 * i]);
    std::copy_n(bytes.begin(), take, out.begin() + static_cast<std::ptrdiff_t>(offset));

    wipe(bytes.data(), bytes.size());
    wipe(block.data(), sizeof block);
    wipe(u.data(), sizeof u);
    wipe(t.data(), sizeof t);
  }
}

void pbkdf2HmacSha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                      std::uint32_t iterations, std::span<std::uint8_t> out) {
  // The CPU is asked once, on the first call; initialization of a local static is thread-safe.
  static const Sha256Impl best = sha256::cpuHasShaNi() ? Sha256Impl::kShaNi : Sha256Impl::kPortable;
  pbkdf2HmacSha256(best, password, salt, iterations, out);
}

}  // namespace tainik

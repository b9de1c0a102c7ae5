/*
 * Checks the derivation against published vectors and against OpenSSL run on the same inputs, and
 * the compression functions alone against known digests. Parameterized tests run once per
 * implementation and skip SHA-NI on a CPU without it, while the plain tests cover the automatic
 * choice and the refusal of a missing implementation. Both derivation helpers return hex, so a
 * mismatch prints as readable text. Random inputs come from engines with fixed seeds, so a failing
 * case comes back on the next run with the same standard library.
 */
#include "base/pbkdf2.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/sha256_block.hpp"

namespace tainik {
namespace {

// The reference result. A failed call is reported with EXPECT_EQ because the fatal ASSERT macros
// only work in functions returning void. The int casts suit the small sizes used in these tests.
std::string openSslPbkdf2(const Bytes& password, const Bytes& salt, std::uint32_t iterations,
                          std::size_t length) {
  Bytes out(length);
  const int ok = PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()),
                                   static_cast<int>(password.size()), salt.data(),
                                   static_cast<int>(salt.size()), static_cast<int>(iterations),
                                   EVP_sha256(), static_cast<int>(length), out.data());
  EXPECT_EQ(ok, 1);
  return hexEncode(out);
}

std::string ourPbkdf2(Sha256Impl impl, std::span<const std::uint8_t> password,
                      std::span<const std::uint8_t> salt, std::uint32_t iterations,
                      std::size_t length) {
  Bytes out(length);
  pbkdf2HmacSha256(impl, password, salt, iterations, out);
  return hexEncode(out);
}

Bytes randomBytes(std::mt19937& rng, std::size_t size) {
  Bytes bytes(size);
  // Draws int and narrows afterwards, as the standard does not allow uint8_t as the type of this
  // distribution.
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(rng));
  return bytes;
}

// Both implementations run everywhere the CPU allows, whichever one the library would pick.
class Pbkdf2Test : public ::testing::TestWithParam<Sha256Impl> {
 protected:
  // A skip in SetUp keeps the test body from running. Without it the body would get
  // std::invalid_argument from the library on such a CPU and fail.
  void SetUp() override {
    if (GetParam() == Sha256Impl::kShaNi && !sha256ShaNiAvailable()) {
      GTEST_SKIP() << "this CPU has no SHA-256 instructions";
    }
  }
};

// Becomes the last part of the test's name, as in Impls/Pbkdf2Test.RejectsZeroIterations/Portable.
// GoogleTest wants these unique and free of spaces and dashes.
std::string implName(const ::testing::TestParamInfo<Sha256Impl>& info) {
  return info.param == Sha256Impl::kShaNi ? "ShaNi" : "Portable";
}

INSTANTIATE_TEST_SUITE_P(Impls, Pbkdf2Test,
                         ::testing::Values(Sha256Impl::kPortable, Sha256Impl::kShaNi), implName);

// RFC 7914 section 11, the two PBKDF2-HMAC-SHA256 test vectors.
TEST_P(Pbkdf2Test, MatchesRfc7914Vectors) {
  struct Case {
    std::string_view password;
    std::string_view salt;
    std::uint32_t iterations;
    std::string_view expected;
  };
  // Each expected value is 128 hex digits, or 64 bytes, so block indexes 1 and 2 both count. The
  // first case has a single iteration, which leaves the chain routine a count of 0.
  const Case cases[] = {
      {"passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.password) + " / " + std::string(c.salt));
    EXPECT_EQ(ourPbkdf2(GetParam(), asBytes(c.password), asBytes(c.salt), c.iterations, 64),
              c.expected);
  }
}

// Lengths on either side of where the HMAC key gets hashed (64 bytes) and where the padding of
// salt || INT(i), after the 64-byte pad block, spills into another block (51/52 and 115/116).
TEST_P(Pbkdf2Test, MatchesOpenSslAtBlockBoundaries) {
  std::mt19937 rng(7914);
  // Passwords over 64 bytes are hashed first, and their own padding has an edge too: 119 bytes
  // leave 55 in the last block, where marker and length still fit, while 120 leave 56 and need one
  // more block.
  const std::size_t passwordLengths[] = {0, 1, 32, 55, 56, 63, 64, 65, 119, 120, 128, 129, 200};
  // A salt of 60 bytes and the 4-byte index fill a block exactly, so the padding starts in an
  // empty buffer.
  const std::size_t saltLengths[] = {0, 1, 16, 51, 52, 55, 56, 60, 64, 115, 116, 128};
  for (std::size_t passwordLength : passwordLengths) {
    for (std::size_t saltLength : saltLengths) {
      SCOPED_TRACE("password " + std::to_string(passwordLength) + " bytes, salt " +
                   std::to_string(saltLength) + " bytes");
      const Bytes password = randomBytes(rng, passwordLength);
      const Bytes salt = randomBytes(rng, saltLength);
      // Two iterations are the fewest that give the chain routine a step to do, which keeps all
      // 156 length pairs cheap.
      EXPECT_EQ(ourPbkdf2(GetParam(), password, salt, 2, 32), openSslPbkdf2(password, salt, 2, 32));
    }
  }
}

TEST_P(Pbkdf2Test, MatchesOpenSslOnRandomInputs) {
  std::mt19937 rng(8018);
  std::uniform_int_distribution<std::size_t> passwordLength(0, 200);
  std::uniform_int_distribution<std::size_t> saltLength(0, 80);
  // Starts at 1, since zero iterations are refused with an exception.
  std::uniform_int_distribution<std::uint32_t> iterations(1, 50);
  // Whole blocks, a partial last block, and a single byte.
  const std::size_t outputLengths[] = {1, 20, 32, 33, 64, 95, 100};
  for (int round = 0; round < 40; ++round) {
    for (std::size_t length : outputLengths) {
      const Bytes password = randomBytes(rng, passwordLength(rng));
      const Bytes salt = randomBytes(rng, saltLength(rng));
      const std::uint32_t count = iterations(rng);
      SCOPED_TRACE("password " + std::to_string(password.size()) + " bytes, salt " +
                   std::to_string(salt.size()) + " bytes, " + std::to_string(count) +
                   " iterations, " + std::to_string(length) + " bytes out");
      EXPECT_EQ(ourPbkdf2(GetParam(), password, salt, count, length),
                openSslPbkdf2(password, salt, count, length));
    }
  }
}

// The vault's own parameters, at a tenth of the iterations to keep the test quick.
TEST_P(Pbkdf2Test, MatchesOpenSslWithVaultSizes) {
  std::mt19937 rng(600000);
  const Bytes password = randomBytes(rng, 24);
  const Bytes salt = randomBytes(rng, 16);
  EXPECT_EQ(ourPbkdf2(GetParam(), password, salt, 60000, 32),
            openSslPbkdf2(password, salt, 60000, 32));
}

TEST_P(Pbkdf2Test, RejectsZeroIterations) {
  Bytes out(32);
  EXPECT_THROW(pbkdf2HmacSha256(GetParam(), asBytes("pw"), asBytes("salt"), 0, out),
               std::invalid_argument);
}

TEST(Pbkdf2, DefaultChoiceMatchesOpenSsl) {
  std::mt19937 rng(2898);
  // At 70 bytes the password is over the 64-byte block, so the default path goes through the
  // hashed key as well.
  const Bytes password = randomBytes(rng, 70);
  const Bytes salt = randomBytes(rng, 16);
  Bytes out(32);
  pbkdf2HmacSha256(password, salt, 1000, out);
  EXPECT_EQ(hexEncode(out), openSslPbkdf2(password, salt, 1000, 32));
}

TEST(Pbkdf2, RefusesShaNiWhereMissing) {
  if (sha256ShaNiAvailable()) GTEST_SKIP() << "this CPU has SHA-256 instructions";
  Bytes out(32);
  EXPECT_THROW(pbkdf2HmacSha256(Sha256Impl::kShaNi, asBytes("pw"), asBytes("salt"), 1, out),
               std::invalid_argument);
}

// The bare compression function against the FIPS 180-2 appendix B examples, one and two blocks.
class Sha256BlockTest : public ::testing::TestWithParam<Sha256Impl> {
 protected:
  // This skip matters more than the one above: hash() calls compressShaNi directly, without the
  // CPU check that pbkdf2HmacSha256 makes, and the instructions would fault.
  void SetUp() override {
    if (GetParam() == Sha256Impl::kShaNi && !sha256ShaNiAvailable()) {
      GTEST_SKIP() << "this CPU has no SHA-256 instructions";
    }
  }

  // Pads the message itself, so that only the compression function is under test: 0x80, zeros up
  // to 56 modulo 64, then the bit length as 8 big-endian bytes. For "abc" that is 3 + 1 + 52 + 8 =
  // 64 bytes, one block. The 56-character message reaches 57 with its marker, is filled to 120 and
  // ends at 128, two blocks, so the second compression starts from the first one's state.
  sha256::State hash(std::string_view message) const {
    Bytes padded(message.begin(), message.end());
    padded.push_back(0x80);
    while (padded.size() % 64 != 56) padded.push_back(0);
    const std::uint64_t bits = message.size() * 8;
    for (int shift = 56; shift >= 0; shift -= 8) {
      padded.push_back(static_cast<std::uint8_t>(bits >> shift));
    }
    sha256::State state = sha256::kInitialState;
    for (std::size_t offset = 0; offset < padded.size(); offset += 64) {
      sha256::Block block;
      for (std::size_t i = 0; i < block.size(); ++i) {
        const std::uint8_t* p = &padded[offset + 4 * i];
        block[i] = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                   (std::uint32_t{p[2]} << 8) | p[3];
      }
      if (GetParam() == Sha256Impl::kShaNi) {
        sha256::compressShaNi(state, block);
      } else {
        sha256::compressPortable(state, block);
      }
    }
    return state;
  }
};

INSTANTIATE_TEST_SUITE_P(Impls, Sha256BlockTest,
                         ::testing::Values(Sha256Impl::kPortable, Sha256Impl::kShaNi), implName);

TEST_P(Sha256BlockTest, MatchesFips180Examples) {
  EXPECT_EQ(hash("abc"), (sha256::State{0xba7816bf, 0x8f01cfea, 0x414140de, 0x5dae2223, 0xb00361a3,
                                        0x96177a9c, 0xb410ff61, 0xf20015ad}));
  EXPECT_EQ(hash("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            (sha256::State{0x248d6a61, 0xd20638b8, 0xe5c02693, 0x0c3e6039, 0xa33ce459, 0x64ff2167,
                           0xf6ecedd4, 0x19db06c1}));
}

}  // namespace
}  // namespace tainik

#include "base/bytes.hpp"

#include <gtest/gtest.h>

#include "base/random.hpp"

namespace tainik {
namespace {

// RFC 4648 section 10 test vectors.
TEST(Base64, EncodesTheRfcVectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64Encode(asBytes(plain)), encoded);
    const auto decoded = base64Decode(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(asText(*decoded), plain);
  }
}

TEST(Base64, RoundTripsRandomBytes) {
  for (std::size_t n = 0; n < 70; ++n) {
    const Bytes data = secureRandomBytes(n);
    EXPECT_EQ(base64Decode(base64Encode(data)), data);
  }
}

TEST(Base64, DecodingIsStrict) {
  const char* bad[] = {
      "Zg",          // length not a multiple of four
      "Zm9v\nYmFy",  // line break inside
      "Zm9v YmFy",   // space inside
      "Zm9v-mFy",    // URL-safe alphabet
      "Zg==Zg==",    // padding in the middle
      "Z===",        // too much padding
      "====",       "Zm9!",
  };
  for (const char* text : bad) EXPECT_FALSE(base64Decode(text)) << text;
}

TEST(Hex, IsLowerCase) {
  const Bytes data{0x00, 0x9f, 0xab, 0xff};
  EXPECT_EQ(hexEncode(data), "009fabff");
}

}  // namespace
}  // namespace tainik

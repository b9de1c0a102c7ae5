/*
 * Checks the blob format and the errors of Crypto from outside: published vectors go through
 * open(), and blobs made by seal() are opened again, as they are or damaged. The helpers at the
 * top build byte strings and keys, so a test can state its input in hex or as one repeated byte.
 * The failure tests keep the two error types apart, since CryptoError derives from VaultError and
 * a loose catch would hide a mix-up. The tests share no state and can run in any order.
 */
#include "vault/crypto.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tainik {
namespace {

// Takes two hex digits per byte, so an empty string gives no bytes and an odd last digit is
// ignored. std::stoi throws on a pair such as "zz".
Bytes unhex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The copy has no bound of its own, so `bytes` must hold at most 32; a shorter input leaves zeros
// at the end.
Crypto::Key keyFrom(const Bytes& bytes) {
  std::array<std::uint8_t, 32> raw{};
  std::copy(bytes.begin(), bytes.end(), raw.begin());
  return Crypto::Key(raw);
}

Crypto::Key testKey(std::uint8_t fill = 7) {
  std::array<std::uint8_t, 32> raw{};
  raw.fill(fill);
  return Crypto::Key(raw);
}

// AES-256 cases 13 to 16 of McGrew and Viega, "The Galois/Counter Mode of Operation", the
// vectors NIST's GCM publication reproduces. A blob is nonce | ciphertext | tag, so each vector
// is fed to open() in that form.
TEST(Crypto, OpensThePublishedGcmVectors) {
  struct Vector {
    const char* key;
    const char* nonce;
    const char* aad;
    const char* plain;
    const char* cipher;
    const char* tag;
  };
  const char* k15 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
  const char* p15 =
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
      "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
  const char* c15 =
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
      "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad";
  // 64 hex digits, the 32 bytes of a key. The vectors hold bare pointers into this string and the
  // two below, so all three must outlive the loop.
  const std::string zeros32(64, '0');
  // 120 digits are 60 bytes, three full AES blocks and 12 bytes more, so the last vector covers a
  // partial block.
  const std::string p16 = std::string(p15).substr(0, 120), c16 = std::string(c15).substr(0, 120);
  const Vector vectors[] = {
      {zeros32.c_str(), "000000000000000000000000", "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {zeros32.c_str(), "000000000000000000000000", "", "00000000000000000000000000000000",
       "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
      {k15, "cafebabefacedbaddecaf888", "", p15, c15, "b094dac5d93471bdec1a502270e3cc6c"},
      {k15, "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2", p16.c_str(),
       c16.c_str(), "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  int n = 13;
  for (const Vector& v : vectors) {
    const Bytes key = unhex(v.key), nonce = unhex(v.nonce), aad = unhex(v.aad);
    const Bytes plain = unhex(v.plain), cipher = unhex(v.cipher), tag = unhex(v.tag);
    // For the first vector this comes to 12 + 0 + 16 = 28 bytes, a nonce and a tag with nothing
    // between.
    Bytes combined = nonce;
    combined.insert(combined.end(), cipher.begin(), cipher.end());
    combined.insert(combined.end(), tag.begin(), tag.end());
    const std::string blob = "v1." + base64Encode(combined);
    EXPECT_EQ(asText(Crypto::open(blob, keyFrom(key), asText(aad))), asText(plain))
        << "case " << n++;
  }
}

TEST(Crypto, SealsWithAFreshNonceAndOpensForTheSameRecordOnly) {
  const Crypto::Key key = testKey();
  // 30 bytes, so the length check below works out to 3 + 4 * ((28 + 30 + 2) / 3) = 83 characters.
  const std::string item = R"({"t":"login","pass":"hunter2"})";
  const std::string a = Crypto::seal(asBytes(item), key, Crypto::aad("id1", "vault"));
  const std::string b = Crypto::seal(asBytes(item), key, Crypto::aad("id1", "vault"));
  EXPECT_NE(a, b);
  EXPECT_EQ(asText(Crypto::open(a, key, "id1|vault")), item);
  EXPECT_EQ(asText(Crypto::open(b, key, "id1|vault")), item);
  // 3 + 4 * ceil((28 + n) / 3) characters.
  EXPECT_EQ(a.size(), 3 + 4 * ((28 + item.size() + 2) / 3));

  // True only for a tag that does not authenticate. A blob that opens or is too short gives false,
  // and a plain VaultError escapes and fails the test, so a base64 error cannot pass for a bad
  // tag.
  const auto failsAuthentication = [&](const std::string& blob, const Crypto::Key& k,
                                       std::string_view aad) {
    try {
      Crypto::open(blob, k, aad);
    } catch (const CryptoError& e) {
      return e.kind() == CryptoError::Kind::kAuthentication;
    }
    return false;
  };
  // One thing changes at a time: the collection, the id, then the key.
  EXPECT_TRUE(failsAuthentication(a, key, "id1|totp"));
  EXPECT_TRUE(failsAuthentication(a, key, "id2|vault"));
  EXPECT_TRUE(failsAuthentication(a, testKey(8), "id1|vault"));
  std::string altered = a;
  // Index 10 lies past the prefix, inside the encoded nonce. Swapping one base64 letter for
  // another keeps the text well formed, so the tag has to catch the change.
  altered[10] = altered[10] == 'A' ? 'B' : 'A';
  EXPECT_TRUE(failsAuthentication(altered, key, "id1|vault"));
}

TEST(Crypto, MalformedBlobsAreDamagedRecordsButShortOnesAreNot) {
  const Crypto::Key key = testKey();
  // 1 + 28 = 29 bytes encode to 40 characters, so dropping one below leaves 39.
  const std::string good = Crypto::seal(asBytes("x"), key, "a|vault");
  const std::string body = good.substr(3);
  const std::string malformed[] = {
      "V1." + body,                                       // capital V
      body,                                               // no prefix
      "v1." + body.substr(0, 8) + "\n" + body.substr(8),  // line break inside
      "v1." + body.substr(1),                             // length not a multiple of four
      "v2." + body,
  };
  for (const std::string& blob : malformed) {
    // The CryptoError handler has to stand before the VaultError one, which would otherwise take
    // both types.
    try {
      Crypto::open(blob, key, "a|vault");
      ADD_FAILURE() << blob;
    } catch (const CryptoError&) {
      ADD_FAILURE() << "expected a damaged record: " << blob;
    } catch (const VaultError& e) {
      EXPECT_STREQ(e.what(), "Повреждённая запись");
    }
  }
  // One byte less than a nonce and a tag together. It encodes to 36 characters of valid base64, so
  // size is the sole reason to refuse it.
  const Bytes short27(27, 1);
  try {
    Crypto::open("v1." + base64Encode(short27), key, "a|vault");
    ADD_FAILURE();
  } catch (const CryptoError& e) {
    EXPECT_EQ(e.kind(), CryptoError::Kind::kSize);
  }
  // The smallest blob: an empty plaintext.
  EXPECT_TRUE(Crypto::open(Crypto::seal({}, key, "a|vault"), key, "a|vault").empty());
}

TEST(Crypto, KeyDerivationNormalizesThePassword) {
  const Bytes salt(16, 0x5a);
  // A precomposed letter and its decomposed form, a full-width letter and its plain form.
  EXPECT_EQ(Crypto::key("caf\u00e9-pass", salt, 1000), Crypto::key("cafe\u0301-pass", salt, 1000));
  // This pair needs the compatibility mapping of NFKC; canonical composition alone would keep the
  // full-width letter distinct.
  EXPECT_EQ(Crypto::key("\uff21BCDEFGH", salt, 1000), Crypto::key("ABCDEFGH", salt, 1000));
  EXPECT_FALSE(Crypto::key("ABCDEFGH", salt, 1000) == Crypto::key("ABCDEFGh", salt, 1000));
  // An empty password is accepted, and the salt alone still changes the key.
  EXPECT_FALSE(Crypto::key("", salt, 1000) == Crypto::key("", Bytes(16, 0), 1000));
}

}  // namespace
}  // namespace tainik

#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.hpp"
#include "base/temp_dir.hpp"
#include "vault/vault.hpp"

// What the fuzz targets share: a check that stops the run on a broken invariant (libFuzzer then
// keeps the input as a crash), and a vault that opens without deriving a key for every input.
namespace tainik::fuzz {

inline std::string_view asView(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Stops the run: an invariant of the code under test does not hold for this input.
#define FUZZ_CHECK(condition)                                                                \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)

// Equality of JSON values that lets doubles differ in their last bits: Boost.JSON 1.81 does not
// read every decimal text back to the exact double it was written from.
inline bool sameJson(const json::value& a, const json::value& b) {
  if (a.is_double() || b.is_double()) {
    if (!a.is_number() || !b.is_number()) return false;
    const double x = a.to_number<double>(), y = b.to_number<double>();
    return x == y || std::fabs(x - y) <= 1e-15 * std::max(std::fabs(x), std::fabs(y));
  }
  if (a.kind() != b.kind()) return a == b;  // int64 and uint64 of the same value are equal
  if (a.is_array()) {
    const json::array &p = a.get_array(), &q = b.get_array();
    if (p.size() != q.size()) return false;
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (!sameJson(p[i], q[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    const json::object &p = a.get_object(), &q = b.get_object();
    if (p.size() != q.size()) return false;
    for (const auto& [key, value] : p) {
      const json::value* other = q.if_contains(key);
      if (other == nullptr || !sameJson(value, *other)) return false;
    }
    return true;
  }
  return a == b;
}

// One empty vault file, created once per process; every input opens a fresh copy of it with the
// key kept from its creation, so no input pays for a key derivation.
class VaultSeed {
 public:
  static constexpr const char* kPassword = "correct horse";

  VaultSeed() {
    Vault creator(dir_ / "seed.json");
    creator.create(kPassword);
    const Vault::KeyParams params = creator.keyParams();
    key_ = Crypto::key(kPassword, params.salt, params.iter);
    seed_ = decodeStored(readFile(dir_ / "seed.json").value()).value();
  }

  // A fresh vault over its own file holding `entries`, unlocked.
  std::unique_ptr<Vault> open(std::vector<Entry> entries = {}) const {
    const std::filesystem::path file = dir_ / "vault.json";
    Stored document = seed_;
    document.entries = std::move(entries);
    FUZZ_CHECK(writeFileDurably(file, encodeStored(document)));
    auto vault = std::make_unique<Vault>(file);
    vault->unlockWithKey(key_);
    return vault;
  }

  // `plaintext` sealed as another device would, under this vault's key.
  Entry sealed(std::string id, std::string coll, std::string_view plaintext) const {
    std::string blob = Crypto::seal(asBytes(plaintext), key_, Crypto::aad(id, coll));
    return Entry{std::move(id), std::move(coll), std::move(blob), 1, false, false, 1};
  }

  const Crypto::Key& key() const { return key_; }

 private:
  TempDir dir_;
  Stored seed_;
  Crypto::Key key_;
};

}  // namespace tainik::fuzz

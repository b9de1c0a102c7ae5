#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/file.hpp"
#include "base/temp_dir.hpp"
#include "vault/vault.hpp"
#include "vault/vault_test_access.hpp"

namespace tainik {

inline constexpr const char* kPassword = "correct horse";

// The message of the VaultError that `f` throws, or "" when it throws none.
template <typename F>
std::string errorOf(F&& f) {
  try {
    f();
  } catch (const VaultError& e) {
    return e.what();
  }
  return "";
}

// A JSON string's text, so tests can compare it with std::string.
inline std::string str(const json::value& v) {
  return v.is_string() ? std::string(v.get_string()) : "<not a string: " + compact(v) + ">";
}

inline Item login(const std::string& title, const std::string& pass = "p@ss") {
  Item item;
  item["t"] = "login";
  item["title"] = title;
  item["pass"] = pass;
  return item;
}

// A temp folder with an unlocked vault in it, created once per test.
class VaultTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_ / "data/vault.json"; }
  Vault& created() {
    vault_.create(kPassword);
    return vault_;
  }
  Stored onDisk() const {
    const auto text = readFile(file());
    EXPECT_TRUE(text);
    return decodeStored(text.value_or("")).value_or(Stored{});
  }

  TempDir dir_;
  Vault vault_{file()};
};

}  // namespace tainik

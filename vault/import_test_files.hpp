#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/file.hpp"

namespace tainik {

// The text of tests/data/import/<name>, the exports of other password managers that the CSV
// import reads. ctest names the data folder in TAINIK_TEST_DATA; a test program run by hand
// from the source root finds it too.
inline std::string importFixture(const std::string& name) {
  const char* folder = std::getenv("TAINIK_TEST_DATA");
  const auto text =
      readFile(std::filesystem::path(folder != nullptr ? folder : "tests/data") / "import" / name);
  EXPECT_TRUE(text) << name;
  return text.value_or("");
}

}  // namespace tainik

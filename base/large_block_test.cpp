#include "base/large_block.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/secret_string.hpp"

namespace tainik {
namespace {

// The flags of the mapping that holds `address`, from /proc/self/smaps ("dd": left out of core
// dumps, "hg": huge pages asked for).
std::string mappingFlags(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> from >> dash >> to && dash == '-') {
      inside = from <= at && at < to;
    } else if (inside && line.starts_with("VmFlags:")) {
      return line;
    }
  }
  return {};
}

TEST(LargeBlock, IsAlignedWritableAndKeptOutOfDumps) {
  const std::size_t bytes = 3 * kLargeBlock + 5;
  auto* block = static_cast<unsigned char*>(allocateLarge(bytes));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kLargeBlock, 0u);
  std::memset(block, 0x5a, bytes);
  EXPECT_EQ(block[0], 0x5a);
  EXPECT_EQ(block[bytes - 1], 0x5a);
  const std::string flags = mappingFlags(block + bytes - 1);
  EXPECT_NE(flags.find(" dd"), std::string::npos) << flags;
  releaseLarge(block, bytes);
}

// A large block's wipe writes over every page that held data, and faults in none of the rest.
TEST(LargeBlock, WipesThePagesThatHeldDataOnly) {
  if (!kMapLargeBlocks) GTEST_SKIP() << "large blocks come from the heap here";
  const std::size_t bytes = 4 * kLargeBlock;
  auto* block = static_cast<unsigned char*>(allocateLarge(bytes));
  // Ordinary pages, so that one written byte does not bring in two megabytes.
  ::madvise(block, bytes, MADV_NOHUGEPAGE);
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t written[] = {0, 5 * page + 17, bytes - 1};
  for (const std::size_t at : written) block[at] = 0x5a;
  // Handed a range that starts inside a page, as a text's data may.
  wipeLarge(block + 1, bytes - 1);
  EXPECT_EQ(block[0], 0x5a);  // before the range
  block[0] = 0;
  for (const std::size_t at : written) EXPECT_EQ(block[at], 0) << at;
  std::vector<unsigned char> resident(bytes / page);
  ASSERT_EQ(::mincore(block, bytes, resident.data()), 0);
  std::size_t inMemory = 0;
  for (const unsigned char flag : resident) inMemory += flag & 1;
  EXPECT_EQ(inMemory, std::size(written));
  releaseLarge(block, bytes);
}

// Standard containers get the same blocks when they ask for that much, and the heap's otherwise.
TEST(LargeBlock, StandardContainersTakeThemThroughAResource) {
  std::pmr::memory_resource* resource = largeBlocks();
  const std::size_t large = 2 * kLargeBlock + 3;
  auto* block = static_cast<unsigned char*>(resource->allocate(large, 64));
  auto* small = static_cast<unsigned char*>(resource->allocate(100, 64));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(small) % 64, 0u);
  std::memset(block, 1, large);
  std::memset(small, 2, 100);
  if (kMapLargeBlocks) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kLargeBlock, 0u);
    const std::string flags = mappingFlags(block);
    EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
  }
  resource->deallocate(small, 100, 64);
  resource->deallocate(block, large, 64);
}

// A secret text that grows past the large-block size and back keeps its content all the way.
TEST(LargeBlock, SecretTextsGrowThroughIt) {
  SecretString text;
  std::string expected;
  for (int i = 0; text.size() < 3 * kLargeBlock; ++i) {
    const std::string piece = "item " + std::to_string(i) + ";";
    text += piece;
    expected += piece;
  }
  SecretString copy = text;
  EXPECT_EQ(std::string_view(copy), expected);
  copy.resize(100);
  copy.shrink_to_fit();
  EXPECT_EQ(std::string_view(copy), std::string_view(expected).substr(0, 100));
  text.wipeAll();
  EXPECT_TRUE(text.empty());
}

}  // namespace
}  // namespace tainik

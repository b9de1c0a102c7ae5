/*
 * Walks preferCpuRendering through a temporary device folder that gains one entry at a time, so
 * the machine's real hardware plays no part.
 */
#include "shell/app/rendering.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/temp_dir.hpp"

namespace tainik {
namespace {

TEST(Rendering, CpuOnlyWithoutARenderNodeAndWithoutTheUsersOwnChoice) {
  TempDir dir;
  const auto dri = dir.path() / "dri";
  EXPECT_TRUE(preferCpuRendering(dri, false)) << "no /dev/dri at all";
  std::filesystem::create_directory(dri);
  std::ofstream(dri / "card0");
  EXPECT_TRUE(preferCpuRendering(dri, false)) << "a display card without a render node";
  std::ofstream(dri / "renderD128");
  EXPECT_FALSE(preferCpuRendering(dri, false));
  // A missing folder alone gives true, so this false can only come from the user's choice.
  EXPECT_FALSE(preferCpuRendering(dir.path() / "missing", true));
}

}  // namespace
}  // namespace tainik

#include "base/random.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

namespace tainik {
namespace {

TEST(SecureRandom, NoDrawRepeats) {
  std::set<Bytes> seen;
  // Sizes that do not divide the block a small draw is served from, so draws straddle refills.
  for (int i = 0; i < 3000; ++i) {
    EXPECT_TRUE(seen.insert(secureRandomBytes(static_cast<std::size_t>(12 + i % 7))).second);
  }
  EXPECT_TRUE(seen.insert(secureRandomBytes(1000)).second);
  EXPECT_EQ(secureRandomBytes(0).size(), 0u);
}

// A child of fork() must not hand out the bytes its parent hands out next: the same nonce under
// the same key would reveal both sealed texts.
TEST(SecureRandom, AForkedChildDrawsOtherBytes) {
  (void)secureRandomBytes(12);  // the parent's block is filled
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const Bytes drawn = secureRandomBytes(16);
    const bool written = ::write(pipeFds[1], drawn.data(), drawn.size()) == 16;
    ::_exit(written ? 0 : 1);
  }
  const Bytes parent = secureRandomBytes(16);
  Bytes fromChild(16);
  EXPECT_EQ(::read(pipeFds[0], fromChild.data(), fromChild.size()), 16);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  EXPECT_NE(parent, fromChild);
}

}  // namespace
}  // namespace tainik

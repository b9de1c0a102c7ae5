/*
 * Checks a table of argument lists against the flags each should set, with near misses beside the
 * exact spellings.
 */
#include "shell/app/launch_options.hpp"

#include <gtest/gtest.h>

namespace tainik {
namespace {

TEST(ParseLaunchOptions, OnlyWholeArgumentsCount) {
  struct Case {
    std::vector<std::string> arguments;
    bool inspect;
    bool automation;
  };
  const Case cases[] = {
      {{}, false, false},
      {{"--inspect"}, true, false},
      {{"--inspect=1"}, false, false},
      {{"-inspect", "--Inspect", "--inspect "}, false, false},
      {{"--automation"}, false, true},
      {{"x", "--automation", "--inspect"}, true, true},
  };
  for (const Case& c : cases) {
    const LaunchOptions o = parseLaunchOptions(c.arguments, false);
    // A vector cannot be streamed by itself, so PrintToString shows which row failed.
    EXPECT_EQ(o.inspect, c.inspect) << testing::PrintToString(c.arguments);
    EXPECT_EQ(o.automation, c.automation) << testing::PrintToString(c.arguments);
  }
  // The table passes false throughout, so this separate check covers the value handed through.
  EXPECT_TRUE(parseLaunchOptions({}, true).allowCapture);
}

}  // namespace
}  // namespace tainik

/*
 * Runs isPageBlobAddress over a table of addresses, each paired with the verdict it must get, so a
 * new rule needs only a new row.
 */
#include "shell/app/downloads.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tainik {
namespace {

TEST(IsPageBlobAddress, OnlyThePagesOwnBlobs) {
  struct Case {
    std::string uri;
    bool allowed;
  };
  // The refused rows sit close to the accepted form. With "app.evil" and "app@evil" the text after
  // "app" is not the slash that ends the prefix, and the leading space shows that nothing is
  // trimmed.
  const Case cases[] = {
      {"blob:vault://app/0f6c2a5e-3b1d-4c8e-9a27-5d1e8b7c6f40", true},
      {"blob:vault://app/x", true},
      {"blob:vault://app/", false},  // no blob named
      {"blob:vault://app", false},
      {"blob:vault://other/0f6c2a5e", false},  // another host of our scheme is another origin
      {"blob:vault://app.evil/0f6c2a5e", false},
      {"blob:vault://app@evil/0f6c2a5e", false},
      {"blob:https://example.com/0f6c2a5e", false},
      {"blob:null/0f6c2a5e", false},
      {"BLOB:vault://app/0f6c2a5e", false},
      {"blob:VAULT://app/0f6c2a5e", false},
      {"vault://app/index.html", false},
      {"vault://app/blob:vault://app/x", false},
      {"https://example.com/export.csv", false},
      {"data:text/csv,a,b", false},
      {"file:///etc/passwd", false},
      {" blob:vault://app/0f6c2a5e", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // Names the failing row, since all rows share one expectation.
    SCOPED_TRACE("uri \"" + c.uri + "\"");
    EXPECT_EQ(isPageBlobAddress(c.uri), c.allowed);
  }
}

}  // namespace
}  // namespace tainik

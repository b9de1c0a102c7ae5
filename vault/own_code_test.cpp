/*
 * Tests moving a separate one-time code item into a login. It saves one of each, checks that
 * unsuitable pairs are refused, then folds the code and compares the stored vault, the link
 * written to the login and the trashed code item.
 */
#include <gtest/gtest.h>

#include "base/otp_link.hpp"
#include "vault/vault_test_support.hpp"

namespace tainik {
namespace {

using OwnCodeTest = VaultTest;

TEST_F(OwnCodeTest, ACodeItemFoldsIntoItsLoginWithOneWrite) {
  Vault& v = created();
  Item mail = login("Почта");
  mail["user"] = "me@example.org";
  const std::string loginId = v.save(mail);
  Item code;
  code["t"] = "totp";
  code["title"] = "Почта";
  code["issuer"] = "Почта & Co";
  code["account"] = "me@example.org";
  code["secret"] = "JBFHX9CSUMMI2IFV";
  // Eight digits, 60 seconds and SHA256 differ from the usual 6, 30 and SHA1, so a link that lost
  // any of them would not pass.
  code["digits"] = 8;
  code["period"] = 60;
  code["algo"] = "SHA256";
  const std::string codeId = v.save(code);

  // The pairs are, in order, the two swapped, a target that does not exist, and the folders record
  // in place of a code.
  const std::pair<std::pair<std::string, std::string>, const char*> refused[] = {
      {{loginId, codeId}, "Перенести можно только код в логин"},
      {{codeId, "nothing"}, "Перенести можно только код в логин"},
      {{std::string(Vault::kFoldersId), loginId}, "Перенести можно только код в логин"},
  };
  for (const auto& [ids, message] : refused) {
    try {
      v.foldCode(ids.first, ids.second, 5);
      ADD_FAILURE() << "folded";
    } catch (const VaultError& e) {
      EXPECT_EQ(e.message(), message);
    }
  }

  v.foldCode(codeId, loginId, 5);
  EXPECT_EQ(onDisk(), v.stored()) << "written";
  Item folded, trashed;
  // The conditional picks the variable to assign to: the login goes to `folded`, the other item to
  // `trashed`.
  for (const Item& i : v.list()) (str(i.at("id")) == loginId ? folded : trashed) = i;
  const std::string link(folded.at("otp").as_string());
  EXPECT_EQ(link,
            "otpauth://totp/%D0%9F%D0%BE%D1%87%D1%82%D0%B0%20%26%20Co:me%40example.org?secret="
            "JBFHX9CSUMMI2IFV&issuer=%D0%9F%D0%BE%D1%87%D1%82%D0%B0%20%26%20Co&digits=8&period=60"
            "&algorithm=SHA256");
  const auto params = TOTP::readLink(link);
  ASSERT_TRUE(params);
  EXPECT_EQ(std::string_view(params->secret), "JBFHX9CSUMMI2IFV");
  EXPECT_EQ(params->digits, 8);
  EXPECT_EQ(params->period, 60);
  EXPECT_EQ(trashed.at("trashed"), 5) << "the code item waits in the trash";

  EXPECT_THROW(v.foldCode(codeId, loginId, 6), VaultError) << "trashed, and the login has one";
}

}  // namespace
}  // namespace tainik

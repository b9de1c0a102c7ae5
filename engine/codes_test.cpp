/*
 * Checks codes() on vaults filled by saving, importing and restoring, always at a fixed time so
 * that the expected codes can be written out. Items that give no code are mixed in with those that
 * do, and results are compared by position, which checks both the skipping and the vault's order.
 */
#include "engine/codes.hpp"

#include <gtest/gtest.h>

#include "vault/backup.hpp"
#include "vault/import_test_files.hpp"
#include "vault/vault_test_support.hpp"

namespace tainik {
namespace {

constexpr const char* kRfcSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// A null period or digits leaves the member out of the item altogether, so the reader's defaults
// apply. Taking json::value lets a test store a number as a string or a double.
Item code(json::value secret, json::value period = nullptr, json::value digits = nullptr) {
  Item item;
  item["t"] = "totp";
  item["secret"] = secret;
  if (!period.is_null()) item["period"] = period;
  if (!digits.is_null()) item["digits"] = digits;
  return item;
}

using CodesTest = VaultTest;

// RFC 6238 appendix B: the SHA-1 seed "12345678901234567890" in Base32, 8 digits, at 59 s.
TEST_F(CodesTest, CodesForOneTimeCodeItems) {
  Vault& v = created();
  const std::string eight = v.save(code(kRfcSecret, 30, 8));
  const std::string defaults = v.save(code(kRfcSecret));
  const std::string stringPeriod = v.save(code(kRfcSecret, "30", 8.0));
  // Base32 has no digit 1, so this secret gives no code and the item must drop out without
  // disturbing its neighbours.
  v.save(code("not base32 1", 30, 6));
  v.save(login("not a code"));
  const std::string removed = v.save(code(kRfcSecret, 30, 6));
  v.deleteItem(removed);

  const auto got = codes(v, 59.0);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(str(got[0].at("id")), eight);
  EXPECT_EQ(got[0].at("code"), "94287082");
  // The period running at 59 s spans 30 to 60, so one second is left.
  EXPECT_EQ(got[0].at("remaining"), 1);
  EXPECT_EQ(got[0].at("period"), 30);
  EXPECT_EQ(str(got[1].at("id")), defaults);
  // Six digits are the tail of the eight-digit code: 94287082 modulo 1000000 is 287082.
  EXPECT_EQ(got[1].at("code"), "287082");
  EXPECT_EQ(str(got[2].at("id")), stringPeriod);
  EXPECT_EQ(got[2].at("period"), 30);
  EXPECT_EQ(got[2].at("code"), "94287082");

  v.lock();
  EXPECT_TRUE(codes(v, 59.0).empty());
}

// A login's own code comes with the login's id; Steam's is five characters, in code items too.
TEST_F(CodesTest, LoginsWithTheirOwnCodeAndSteamCodes) {
  Vault& v = created();
  Item own = login("mail");
  own["otp"] = std::string("otpauth://totp/Mail:me?secret=") + kRfcSecret + "&digits=8";
  const std::string mail = v.save(own);
  Item steamLogin = login("steam");
  steamLogin["otp"] = std::string("steam://") + kRfcSecret;
  const std::string steam = v.save(steamLogin);
  Item steamCode = code(kRfcSecret);
  steamCode["encoder"] = "steam";
  const std::string item = v.save(steamCode);
  Item blank = login("no code");
  // Set but empty counts as no code, the same as a login without the member.
  blank["otp"] = "";
  v.save(blank);

  const auto got = codes(v, 59.0);
  // This has to be an ASSERT: the loop below indexes `expected` by the size of `got`, so a fourth
  // record would read past its end.
  ASSERT_EQ(got.size(), 3u);
  const std::pair<std::string, std::string> expected[] = {
      {mail, "94287082"}, {steam, "PV9M4"}, {item, "PV9M4"}};
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(str(got[i].at("id")), expected[i].first);
    EXPECT_EQ(str(got[i].at("code")), expected[i].second);
    EXPECT_EQ(got[i].at("remaining"), 1);
  }
  EXPECT_EQ(v.trash({mail}, 1), 1u);
  EXPECT_EQ(codes(v, 59.0).size(), 2u) << "a trashed login gives no code";
}

TEST_F(CodesTest, TrashedItemsGiveNoCodes) {
  Vault& v = created();
  const std::string otp = v.save(code(kRfcSecret));
  EXPECT_EQ(v.trash({otp}, 5 * 24LL * 60 * 60 * 1000), 1u);
  EXPECT_TRUE(codes(v, 59.0).empty());
  // Restoring alone brings the code back; the item is not saved again.
  EXPECT_EQ(v.restore({otp}), 1u);
  EXPECT_EQ(codes(v, 59.0).size(), 1u);
}

// Items that come in through the CSV import or an encrypted backup give codes like saved ones.
TEST_F(CodesTest, ImportedAndRestoredItemsGiveCodes) {
  Vault& v = created();
  for (const char* file : {"keepassxc.csv", "bitwarden.csv"}) v.importCSV(importFixture(file));
  EXPECT_EQ(codes(v, 0).size(), 4u) << "every imported code yields codes, Steam's too";

  Vault other(dir_ / "other/vault.json");
  other.create("another master password");
  Item gitlab = code("JBSWY3DPEHPK3PXP", 60, 8);
  gitlab["algo"] = "SHA256";
  // Goes into the vault that already holds the imports, so the backup carries 4 + 1 = 5 items with
  // codes.
  v.save(gitlab);
  const std::string file =
      Backup::seal(Backup::payload(v.backupItems(), 1), "backup password", Vault::kMinIterations);
  other.restoreItems(Backup::items(Backup::open(file, "backup password")));
  EXPECT_EQ(codes(other, 0).size(), 5u);
}

}  // namespace
}  // namespace tainik

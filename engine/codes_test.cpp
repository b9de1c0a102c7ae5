/*
 * Checks codes() through a real vault: which items yield a record, in what order and with which
 * numbers. Fixed times are passed in instead of a clock, so the expected codes are constants. The
 * items arrive by saving, by CSV import and by restoring a backup, and must be read alike each
 * way.
 */
#include "engine/codes.hpp"

#include <gtest/gtest.h>

#include "vault/backup.hpp"
#include "vault/import_test_files.hpp"
#include "vault/vault_test_support.hpp"

namespace tainik {
namespace {

constexpr const char* kRfcSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// A null period or digits leaves the member out of the item altogether, which is how the tests
// reach the defaults in codes().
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
  // A period held as text and digits held as a floating-point number must still be read as 30 and
  // 8.
  const std::string stringPeriod = v.save(code(kRfcSecret, "30", 8.0));
  v.save(code("not base32 1", 30, 6));
  v.save(login("not a code"));
  const std::string removed = v.save(code(kRfcSecret, 30, 6));
  v.deleteItem(removed);

  const auto got = codes(v, 59.0);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(str(got[0].at("id")), eight);
  EXPECT_EQ(got[0].at("code"), "94287082");
  // At 59 s the second 30 s step is 29 s old, so 30 - 29 = 1 second remains.
  EXPECT_EQ(got[0].at("remaining"), 1);
  EXPECT_EQ(got[0].at("period"), 30);
  EXPECT_EQ(str(got[1].at("id")), defaults);
  // With six digits the code is the last six of the eight-digit 94287082.
  EXPECT_EQ(got[1].at("code"), "287082");
  EXPECT_EQ(str(got[2].at("id")), stringPeriod);
  EXPECT_EQ(got[2].at("period"), 30);
  EXPECT_EQ(got[2].at("code"), "94287082");

  v.lock();
  EXPECT_TRUE(codes(v, 59.0).empty());
}

TEST_F(CodesTest, TrashedItemsGiveNoCodes) {
  Vault& v = created();
  const std::string otp = v.save(code(kRfcSecret));
  EXPECT_EQ(v.trash({otp}, 5 * 24LL * 60 * 60 * 1000), 1u);
  EXPECT_TRUE(codes(v, 59.0).empty());
  EXPECT_EQ(v.restore({otp}), 1u);
  EXPECT_EQ(codes(v, 59.0).size(), 1u);
}

// Items that come in through the CSV import or an encrypted backup give codes like saved ones.
TEST_F(CodesTest, ImportedAndRestoredItemsGiveCodes) {
  Vault& v = created();
  for (const char* file : {"keepassxc.csv", "bitwarden.csv"}) v.importCSV(importFixture(file));
  EXPECT_EQ(codes(v, 0).size(), 3u) << "every imported code yields codes";

  Vault other(dir_ / "other/vault.json");
  other.create("another master password");
  Item gitlab = code("JBSWY3DPEHPK3PXP", 60, 8);
  gitlab["algo"] = "SHA256";
  v.save(gitlab);
  const std::string file =
      Backup::seal(Backup::payload(v.backupItems(), 1), "backup password", Vault::kMinIterations);
  other.restoreItems(Backup::items(Backup::open(file, "backup password")));
  // The three imported codes plus the one saved above; `other` has its own master password and
  // held nothing before.
  EXPECT_EQ(codes(other, 0).size(), 4u);
}

}  // namespace
}  // namespace tainik

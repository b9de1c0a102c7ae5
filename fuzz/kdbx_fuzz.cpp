// KeePass databases. The first byte picks the seam:
// - even: the rest is a database file, opened with the password "пароль" under limits small
//   enough that every input derives its key quickly. It reads or fails with VaultError, and
//   nothing else.
// - odd: the rest is the database's XML behind a fixed keystream. It reads or fails with
//   VaultError; what it reads imports into an empty vault, which then lists exactly the items the
//   report counts, and a second import of it adds none.
#include "fuzz/fuzz_support.hpp"
#include "vault/kdbx.hpp"
#include "vault/kdbx_xml.hpp"

using namespace tainik;

namespace {

const fuzz::VaultSeed& seed() {
  static const fuzz::VaultSeed instance;
  return instance;
}

const KdbxLimits kLimits{1u << 20, 4, 2000, 4u << 20, 64};

// A keystream of its own: the XML seam needs the protected values' stream, not its secrecy.
class Counting final : public KdbxInnerStream {
 public:
  void apply(std::span<std::uint8_t> data) override {
    for (std::uint8_t& b : data) b ^= static_cast<std::uint8_t>(next_++ * 31);
  }

 private:
  std::uint8_t next_ = 0;
};

void container(std::span<const std::uint8_t> file) {
  static const SecretBytes key = kdbxCompositeKey(SecretString("пароль"), std::nullopt);
  try {
    readKdbx(file, key, kLimits);
  } catch (const VaultError&) {
  }
}

void xml(std::string_view text) {
  KdbxFile db;
  Counting stream;
  try {
    readKdbxXml(text, stream, kLimits, db);
  } catch (const VaultError&) {
    return;
  }
  const std::unique_ptr<Vault> vault = seed().open();
  CsvImport report;
  try {
    report = vault->importKdbx(db);
  } catch (const VaultError&) {
    FUZZ_CHECK(vault->list().empty());
    return;
  }
  FUZZ_CHECK(vault->list().size() == static_cast<std::size_t>(report.imported()));
  FUZZ_CHECK(static_cast<std::size_t>(report.imported() + report.duplicates) +
                 report.skipped.size() ==
             db.entries.size());
  FUZZ_CHECK(vault->importKdbx(db).imported() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    container({data + 1, size - 1});
  } else {
    xml(fuzz::asView(data + 1, size - 1));
  }
  return 0;
}

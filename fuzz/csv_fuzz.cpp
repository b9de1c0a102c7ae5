// CSV reading and the import mapping: the reader never yields a row of empty fields, an import
// saves exactly the logins it reports, and what the vault exports imports again as the same
// logins: export, import, export gives the same text, except that the reader takes every CR LF
// pair for a line feed, inside quotes too. A value can hold such a pair (the file's "\r\r\n"
// reads as "\r\n"), and comes back from the round trip with a line feed in its place.
#include "fuzz/fuzz_support.hpp"
#include "vault/csv.hpp"

using namespace tainik;

namespace {

const fuzz::VaultSeed& seed() {
  static const fuzz::VaultSeed instance;
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asView(data, size);
  for (const CsvRow& row : parseCSV(text)) {
    bool blank = true;
    for (const SecretString& field : row) blank = blank && field.empty();
    FUZZ_CHECK(!blank);
  }

  const std::unique_ptr<Vault> first = seed().open();
  std::int64_t imported = 0;
  try {
    imported = first->importCSV(text);
  } catch (const VaultError&) {
    return 0;
  }
  FUZZ_CHECK(static_cast<std::int64_t>(first->list().size()) == imported);
  const SecretString exported = first->exportCSV();

  const std::unique_ptr<Vault> second = seed().open();
  FUZZ_CHECK(second->importCSV(exported) == imported);
  SecretString normalized;
  for (std::size_t i = 0; i < exported.size(); ++i) {
    if (exported[i] != '\r' || i + 1 == exported.size() || exported[i + 1] != '\n') {
      normalized += exported[i];
    }
  }
  FUZZ_CHECK(second->exportCSV() == normalized);
  return 0;
}

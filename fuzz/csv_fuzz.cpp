// CSV reading and the import mapping: the reader never yields a row of empty fields; an import
// saves exactly the items it reports, accounts for every row after the header once (brought in,
// a duplicate or skipped), and importing the same text again brings nothing in, since every row
// it brought is then already there; and the logins the vault exports (those with a password or a
// user name) import into another vault
// as the same logins: export, import, export gives the same text, except that the reader takes
// every CR LF pair for a line feed, inside quotes too. A value can hold such a pair (the file's
// "\r\r\n" reads as "\r\n"), and comes back from the round trip with a line feed in its place.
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
  const std::vector<CsvRow> rows = parseCSV(text);
  for (const CsvRow& row : rows) {
    bool blank = true;
    for (const SecretString& field : row) blank = blank && field.empty();
    FUZZ_CHECK(!blank);
  }

  const std::unique_ptr<Vault> first = seed().open();
  CsvImport imported;
  try {
    imported = first->importCSV(text);
  } catch (const VaultError&) {
    return 0;
  }
  FUZZ_CHECK(static_cast<std::int64_t>(first->list().size()) ==
             imported.imported() + imported.codes);
  FUZZ_CHECK(imported.imported() + imported.duplicates +
                 static_cast<std::int64_t>(imported.skipped.size()) ==
             static_cast<std::int64_t>(rows.size()) - 1);
  const CsvImport again = first->importCSV(text);
  FUZZ_CHECK(again.imported() == 0 && again.codes == 0);

  // A login that came in for its one-time code alone has neither password nor user name, which
  // the plain format cannot carry back as a login.
  for (const Item& item : first->list()) {
    if (stringMember(item, "t") == "login" && stringMember(item, "pass")->empty() &&
        stringMember(item, "user")->empty()) {
      first->deleteItem(stringMember(item, "id").value());
    }
  }
  const SecretString exported = first->exportCSV();
  const std::unique_ptr<Vault> second = seed().open();
  second->importCSV(exported);
  SecretString normalized;
  for (std::size_t i = 0; i < exported.size(); ++i) {
    if (exported[i] != '\r' || i + 1 == exported.size() || exported[i + 1] != '\n') {
      normalized += exported[i];
    }
  }
  FUZZ_CHECK(second->exportCSV() == normalized);
  return 0;
}

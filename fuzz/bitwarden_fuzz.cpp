// Bitwarden's JSON exports. The input is an export's text. Reading it fails with VaultError and
// nothing else (an encrypted one is tried with a password only when its key derivation is the
// cheapest allowed, so every input runs fast); what it reads imports into an empty vault, which
// then lists exactly the items the report counts, every item counted once, and a second import
// of it adds none.
#include "fuzz/fuzz_support.hpp"
#include "vault/bitwarden.hpp"

using namespace tainik;

namespace {

const fuzz::VaultSeed& seed() {
  static const fuzz::VaultSeed instance;
  return instance;
}

bool cheap(std::string_view text) {
  try {
    const json::value v = json::parse(text);
    if (!v.is_object()) return true;
    const json::object& o = v.get_object();
    const json::value* type = o.if_contains("kdfType");
    const json::value* iterations = o.if_contains("kdfIterations");
    if (type == nullptr) return true;
    return type->is_int64() && type->get_int64() == 0 && iterations != nullptr &&
           iterations->is_int64() && iterations->get_int64() <= 5000;
  } catch (const std::exception&) {
    return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asView(data, size);
  if (!cheap(text)) return 0;
  json::object file;
  try {
    file = readBitwarden(text, SecretString("пароль файла"));
  } catch (const VaultError&) {
    return 0;
  }
  const std::unique_ptr<Vault> vault = seed().open();
  CsvImport report;
  try {
    report = vault->importBitwarden(file);
  } catch (const VaultError&) {
    FUZZ_CHECK(vault->list().empty());
    return 0;
  }
  FUZZ_CHECK(vault->list().size() == static_cast<std::size_t>(report.imported()));
  const json::value* items = file.if_contains("items");
  FUZZ_CHECK(items != nullptr && items->is_array());
  FUZZ_CHECK(static_cast<std::size_t>(report.imported() + report.duplicates) +
                 report.skipped.size() ==
             items->get_array().size());
  FUZZ_CHECK(vault->importBitwarden(file).imported() == 0);
  return 0;
}

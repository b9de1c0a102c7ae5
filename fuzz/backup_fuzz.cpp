// The encrypted backup file and what is inside it. The first byte picks the seam:
// - even: the rest is a backup file's text. Reading its outer part fails with VaultError and
//   nothing else, and what it reads writes back to text that reads the same.
// - odd: the rest is an opened payload (what a password would unlock). Its items either fail
//   with VaultError or restore into a vault holding one item, without changing that item: each
//   item is counted once (added, same or unknown), and the list grows by exactly those added.
#include "fuzz/fuzz_support.hpp"
#include "vault/backup.hpp"

using namespace tainik;

namespace {

const fuzz::VaultSeed& seed() {
  static const fuzz::VaultSeed instance;
  return instance;
}

void envelope(std::string_view text) {
  Backup::Envelope read;
  try {
    read = Backup::readEnvelope(text);
  } catch (const VaultError&) {
    return;
  }
  const Backup::Envelope again = Backup::readEnvelope(Backup::writeEnvelope(read));
  FUZZ_CHECK(again.salt == read.salt && again.iter == read.iter && again.check == read.check &&
             again.data == read.data);
}

void payload(std::string_view text) {
  std::vector<Item> items;
  try {
    items = Backup::items(asBytes(text));
  } catch (const VaultError&) {
    return;
  }
  const std::size_t count = items.size();
  const std::unique_ptr<Vault> vault = seed().open();
  Item kept{{"t", "login"}, {"title", "kept"}, {"pass", "p"}};
  const std::string id = vault->save(kept);
  Vault::Restored restored;
  try {
    restored = vault->restoreItems(std::move(items));
  } catch (const VaultError&) {
    // An item the store refuses (a number JSON cannot write back) takes the whole restore back.
    FUZZ_CHECK(vault->list().size() == 1);
    return;
  }
  FUZZ_CHECK(static_cast<std::size_t>(restored.added + restored.same + restored.unknown) == count);
  FUZZ_CHECK(restored.copies <= restored.added);
  const std::vector<Item> list = vault->list();
  FUZZ_CHECK(list.size() == 1 + static_cast<std::size_t>(restored.added));
  Item first = list.front();
  FUZZ_CHECK(stringMember(first, "id") == id);
  first.erase("id");
  first.erase("coll");
  first.erase("updated");
  first.erase("created");  // the store's own stamp on a new item
  FUZZ_CHECK(first == kept);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = fuzz::asView(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    envelope(rest);
  } else {
    payload(rest);
  }
  return 0;
}

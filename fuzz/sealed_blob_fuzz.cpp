// Sealed blobs and what is inside them. The first byte picks the seam:
// - even: the rest is a blob as the file or the account service hands it over; opening it fails
//   with VaultError and nothing else (no forgery succeeds).
// - odd: the rest is the plaintext of an item sealed by another device. It reaches the item list
//   exactly when it is a JSON object that JSON can write back; the list and its text agree, the
//   text parses, no copy of the text is freed unwiped while it is written, and the item saves
//   again and survives a lock and unlock unchanged.
#include <sanitizer/allocator_interface.h>

#include <cstring>

#include "base/json.hpp"
#include "engine/codes.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace tainik;

namespace {

// While the list text is written, every block freed is checked for the start of that text: a
// string that grows by itself frees its old buffer with the text still in it.
struct FreedText {
  bool watching = false;
  std::string_view start;
  bool found = false;
};
FreedText freed;

// The sanitizers take both hooks or neither.
void onMalloc(const volatile void*, std::size_t) {}

void onFree(const volatile void* pointer) {
  if (!freed.watching || pointer == nullptr || freed.start.empty()) return;
  void* block = const_cast<void*>(pointer);
  const std::size_t size = __sanitizer_get_allocated_size(block);
  if (size >= freed.start.size() &&
      std::memcmp(block, freed.start.data(), freed.start.size()) == 0) {
    freed.found = true;
  }
}

const fuzz::VaultSeed& seed() {
  static const fuzz::VaultSeed instance;
  return instance;
}

void openBlob(std::string_view blob) {
  const std::string aad = Crypto::aad("0123456789abcdef01234567", "vault");
  try {
    Crypto::open(blob, seed().key(), aad);
    FUZZ_CHECK(false);  // only this harness's key seals, and it sealed nothing here
  } catch (const VaultError&) {
  }
  Crypto::Cipher cipher(seed().key());
  SecretBytes plain;
  try {
    cipher.open(blob, aad, plain);
    FUZZ_CHECK(false);
  } catch (const VaultError&) {
  }
}

void openPlaintext(std::string_view plaintext) {
  const std::unique_ptr<Vault> vault = seed().open({seed().sealed("foreign", "vault", plaintext)});
  const std::optional<json::value> parsed = parseJson(plaintext);
  const bool readable = parsed && parsed->is_object() && isFiniteJson(*parsed);

  const std::vector<Item> items = vault->list();
  FUZZ_CHECK(items.size() == (readable ? 1u : 0u));
  SecretString text("[");
  if (readable) {
    // What the text begins with, as far as it holds no count that could differ.
    SecretString written("[");
    vault->appendListJson(written);
    freed.start = std::string_view(written).substr(0, std::min<std::size_t>(written.size(), 12));
    freed.found = false;
    freed.watching = true;
    vault->appendListJson(text);
    freed.watching = false;
    FUZZ_CHECK(!freed.found);
    freed.start = {};
  } else {
    vault->appendListJson(text);
  }
  text += ']';
  const std::optional<json::value> listed = parseJson(text);
  FUZZ_CHECK(listed && listed->is_array() && isFiniteJson(*listed));
  FUZZ_CHECK(listed->get_array().size() == items.size());
  codes(*vault, 1.7e9);
  vault->exportCSV();
  if (!readable) {
    // Kept sealed as it came.
    FUZZ_CHECK(vault->stored().entries.size() == 1);
    return;
  }
  const Item& item = items[0];
  // The text leaves the attached files' keys out (vault/item_writer.hpp).
  json::value shown(item);
  if (json::value* files = shown.get_object().if_contains("files"); files && files->is_array()) {
    for (json::value& record : files->get_array()) {
      if (record.is_object()) record.get_object().erase("key");
    }
  }
  FUZZ_CHECK(fuzz::sameJson(shown, listed->get_array()[0]));
  for (const auto& [key, value] : parsed->get_object()) {
    // A version's sealed time is the version's, not the item's: the list leaves it out.
    if (key == kStampKey) continue;
    if (key != "id" && key != "coll" && key != "updated") FUZZ_CHECK(item.at(key) == value);
  }

  // Saving it again (the page sends items back as it got them) keeps every member.
  try {
    vault->save(item);
  } catch (const VaultError&) {
    return;  // a kind the vault does not know
  }
  vault->lock();
  vault->unlockWithKey(seed().key());
  const std::vector<Item> again = vault->list();
  FUZZ_CHECK(again.size() == 1);
  for (const auto& [key, value] : item) {
    // A saved login's history is rebuilt from its well-formed entries (vault/item_past.cpp), so
    // one that is not a list of passwords and times goes.
    if (key == "updated" || key == "coll" || key == "history") continue;
    FUZZ_CHECK(fuzz::sameJson(again[0].at(key), value));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
  FUZZ_CHECK(hooked);
  if (size == 0) return 0;
  const std::string_view rest = fuzz::asView(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    openBlob(rest);
  } else {
    openPlaintext(rest);
  }
  return 0;
}

// The vault file: a document that reads writes back as the same document; a vault over any file
// holds exactly what the strict reader made of it and writes it back to read the same, or calls
// the file damaged, holds nothing and never writes over it. Headers alone round-trip too. The
// streaming reader agrees with the same rules applied to a whole JSON tree.
#include "fuzz/fuzz_support.hpp"
#include "fuzz/stored_by_tree.hpp"
#include "vault/records.hpp"

using namespace tainik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TempDir dir;
  const std::string_view text = fuzz::asView(data, size);

  const std::optional<Stored> decoded = decodeStored(text);
  // The streaming reader reads what the rules applied to a whole tree read. (With a key twice in
  // one object the tree keeps only the last value, where the streaming reader also judges the
  // first: it may refuse more, never less or otherwise.)
  const std::optional<Stored> byTree = fuzz::storedByTree(text);
  if (decoded) FUZZ_CHECK(byTree == decoded);
  if (!byTree) FUZZ_CHECK(!decoded);
  if (decoded) {
    const std::string written = encodeStored(*decoded);
    FUZZ_CHECK(decodeStored(written) == decoded);
    FUZZ_CHECK(encodeStored(*decodeStored(written)) == written);
  }
  if (const std::optional<Meta> meta = decodeMeta(text)) {
    FUZZ_CHECK(decodeMeta(encodeMeta(*meta)) == meta);
  }

  const std::filesystem::path file = dir / "vault.json";
  FUZZ_CHECK(writeFileDurably(file, text));
  Vault vault(file);
  if (!decoded) FUZZ_CHECK(vault.damaged());
  if (vault.damaged()) {
    // Nothing of a damaged file is taken, and nothing writes over it.
    FUZZ_CHECK(!decoded || decoded->meta);
    FUZZ_CHECK(vault.stored() == Stored{});
    try {
      vault.persist();
      FUZZ_CHECK(false);
    } catch (const VaultError&) {
    }
    FUZZ_CHECK(readFile(file) == std::string(text));
    return 0;
  }
  FUZZ_CHECK(vault.stored() == *decoded);
  vault.persist();
  Vault again(file);
  FUZZ_CHECK(!again.damaged() && again.stored() == *decoded);
  return 0;
}

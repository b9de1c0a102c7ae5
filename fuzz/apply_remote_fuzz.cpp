// Applying a page of pulled records to the vault (`applyRemote`), as whoever writes the account's
// database may shape it. The input is a pull answer; a blob may name what the harness puts in
// its place, so that the fuzzer reaches the versions only the vault key can make:
//   "@seal:<text>"  <text> sealed under the vault key for the record's id and collection
//   "@first"        the first version this vault made of the record (a rolled-back version)
//   "@now"          the version the vault holds now
// The vault holds two logins, each saved twice, once unlocked and once locked (checked at the
// unlock). Invariants, whatever the records say:
// - an entry whose version bore its own sealed time never ends older than it was;
// - every entry that opens and carries a sealed time carries the one it claims;
// - a readable item that bore its sealed time is deleted only by a sealed tombstone of its time;
// - the list and its JSON text agree, and what the page sees never holds the sealed time.
#include "base/wiping_resource.hpp"
#include "fuzz/fuzz_support.hpp"
#include "service/hub_answers.hpp"
#include "vault/version_check.hpp"

using namespace tainik;

namespace {

constexpr const char* kIds[] = {"aaaaaaaaaaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbbbbbbbbbb"};

const fuzz::VaultSeed& seed() {
  static const fuzz::VaultSeed instance;
  return instance;
}

struct Held {
  std::int64_t updated = 0;
  bool proven = false;  // its sealed time was its own
  bool live = false;
};

// What `e` holds, read under the key.
VersionSeal sealOf(const Entry& e, Crypto::Cipher& cipher) {
  Crypto::Cipher* keys[] = {&cipher};
  return readSeal(Version{e.id, e.coll, e.blob, e.updated, e.deleted}, keys);
}

void run(std::string_view input, bool locked) {
  std::unique_ptr<Vault> vault = seed().open();
  std::map<std::string, std::string> first;
  for (const char* id : kIds) {
    vault->save(Item{{"id", id}, {"t", "login"}, {"title", id}, {"pass", "one"}});
    first[id] = vault->stored().entries[*vault->findEntry(id)].blob;
    vault->save(Item{{"id", id}, {"t", "login"}, {"title", id}, {"pass", "two"}});
  }
  Crypto::Cipher cipher(seed().key());
  std::map<std::string, Held> before;
  for (const Entry& e : vault->stored().entries) {
    const VersionSeal s = sealOf(e, cipher);
    before[e.id] = Held{e.updated, s.stamp == e.updated, !e.deleted};
  }

  const std::optional<json::value> answer = parseJson(input);
  if (!answer || !answer->is_object()) return;
  PullPage page = readPullPage(answer->get_object(), 0);
  for (RemoteItem& r : page.items) {
    if (r.blob.starts_with("@seal:")) {
      r.blob = Crypto::seal(asBytes(std::string_view(r.blob).substr(6)), seed().key(),
                            Crypto::aad(r.id, "vault"));
    } else if (r.blob == "@first" && first.contains(r.id)) {
      r.blob = first[r.id];
    } else if (const auto at = vault->findEntry(r.id); r.blob == "@now" && at) {
      r.blob = vault->stored().entries[*at].blob;
    }
  }
  if (locked) vault->lock();
  const std::int64_t taken = vault->applyRemote("vault", page.items, page.cursor);
  FUZZ_CHECK(taken >= 0 && static_cast<std::size_t>(taken) <= page.items.size());
  if (locked) vault->unlockWithKey(seed().key());

  for (const Entry& e : vault->stored().entries) {
    const VersionSeal s = sealOf(e, cipher);
    if (s.stamp) FUZZ_CHECK(*s.stamp == e.updated);
    const auto was = before.find(e.id);
    if (was == before.end() || !was->second.proven) continue;
    FUZZ_CHECK(e.updated >= was->second.updated);
    if (was->second.live && e.deleted) FUZZ_CHECK(s.stamp == e.updated);
  }
  SecretString text("[");
  vault->appendListJson(text);
  text += ']';
  const std::optional<json::value> listed = parseJson(text);
  FUZZ_CHECK(listed && listed->is_array());
  const std::vector<Item> items = vault->list();
  FUZZ_CHECK(listed->get_array().size() == items.size());
  for (const Item& item : items) FUZZ_CHECK(!item.contains(kStampKey));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::asView(data, size);
  run(input, false);
  run(input, true);
  return 0;
}

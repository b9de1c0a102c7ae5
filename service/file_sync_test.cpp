/*
 * Runs the sync of one large attachment between two vaults through an in-memory account. FakeFiles
 * keeps records by sequence number and logs the ids pushed; the fixture starts a sync, drains the
 * loop by hand and turns the outcome into a line of text to compare. The single test is one story
 * whose steps build on each other: a refused push, a full send, an arrival on a second device,
 * then a removal.
 */
#include "service/file_sync.hpp"

#include <gtest/gtest.h>

#include <map>

#include "base/temp_dir.hpp"
#include "platform/memory/manual_loop.hpp"

namespace tainik {
namespace {

constexpr const char* kPassword = "correct horse";

// The collection "files" of an account, in memory, that may refuse pushes as a full one does.
class FakeFiles final : public RecordService {
 public:
  PullPage pull(const std::string&, std::int64_t since, int limit) const override {
    PullPage page;
    // With nothing newer than since, the cursor comes back unchanged.
    page.cursor = since;
    for (const auto& [seq, item] : records) {
      if (seq <= since) continue;
      // Looked at only when a further record exists, so a page that is exactly full and last does
      // not claim more.
      if (page.items.size() == static_cast<std::size_t>(limit)) {
        page.more = true;
        break;
      }
      page.items.push_back(item);
      page.cursor = seq;
    }
    return page;
  }
  PushAnswer push(const std::string& coll, json::array items,
                  std::optional<std::int64_t>) const override {
    EXPECT_EQ(coll, "files");
    // Thrown before anything is stored or logged, so a refused push leaves no trace in the
    // account.
    if (full) throw VaultError("Учётная запись заполнена: на сервере не больше 10 записей");
    PushAnswer answer;
    for (const json::value& v : items) {
      const json::object& o = v.as_object();
      // Each push takes a new number and leaves earlier records of the same id in place, so a
      // tombstone is pulled after the piece it replaces.
      records[++seq] = RemoteItem{std::string(o.at("id").as_string()), seq, 0,
                                  o.at("deleted").as_bool(), std::string(o.at("blob").as_string())};
      pushed.emplace_back(o.at("id").as_string());
      answer.results.push_back(Pushed{std::string(o.at("id").as_string()), seq});
    }
    return answer;
  }

  bool full = false;
  // Mutable because the interface's push is const.
  mutable std::int64_t seq = 0;
  mutable std::map<std::int64_t, RemoteItem> records;
  mutable std::vector<std::string> pushed;
};

class FileSyncTest : public ::testing::Test {
 protected:
  std::string run(Vault& vault) {
    // Stays as it is if the callback is never called, which then shows in the comparison.
    std::string out = "<no answer>";
    syncFiles(vault, loop, account, "alice", alive, [&](Outcome<FileSyncResult> outcome) {
      try {
        const FileSyncResult r = outcome.get();
        out = "pushed " + std::to_string(r.pushed) + ", pulled " + std::to_string(r.pulled);
      } catch (const std::exception& e) {
        out = e.what();
      }
    });
    loop.drain();
    return out;
  }

  std::shared_ptr<FakeFiles> account = std::make_shared<FakeFiles>();
  ManualLoop loop;
  TempDir tmp;
  // Held as long as the fixture, so the callback is not dropped.
  std::shared_ptr<char> alive = std::make_shared<char>();
};

TEST_F(FileSyncTest, ContentsTravelInPiecesAndAFullAccountSaysSo) {
  Vault a(tmp / "a/vault.json");
  a.create(kPassword);
  Item item;
  item["t"] = "note";
  item["title"] = "keys";
  const std::string id = a.save(item);
  const std::vector<std::uint8_t> content(8 * 1024 * 1024, 42);
  const std::string file = a.addFile(id, "big.bin", content, 1);

  account->full = true;
  EXPECT_EQ(run(a), "Учётная запись заполнена: на сервере не больше 10 записей");
  account->full = false;
  EXPECT_EQ(run(a), "pushed 1, pulled 0") << "sent once there is room";
  // Its sealed text is some 11 MB: 86 pieces of 128 KiB, each a record the hub takes.
  std::vector<std::string> pieces;
  // 86 pieces mean a text of more than 85 * 131072 = 11141120 characters. Being over 64, they also
  // need two pushes and two pulled pages.
  for (int i = 0; i < 86; ++i) pieces.push_back(file + "." + std::to_string(i) + ".86");
  // In order and without repeats: the refused run added nothing.
  EXPECT_EQ(account->pushed, pieces);
  EXPECT_EQ(run(a), "pushed 0, pulled 0") << "nothing twice";

  // Another device with the same vault but not the content: it arrives whole.
  std::filesystem::create_directories(tmp / "b");
  std::filesystem::copy_file(tmp / "a/vault.json", tmp / "b/vault.json");
  Vault b(tmp / "b/vault.json");
  b.unlock(kPassword);
  EXPECT_EQ(run(b), "pushed 0, pulled 1");
  const SecretBytes arrived = b.fileContent(id, file);
  EXPECT_TRUE(std::equal(arrived.begin(), arrived.end(), content.begin(), content.end()));
  EXPECT_TRUE(std::filesystem::is_empty(tmp / "b/files/pieces")) << "the pieces are gone";

  // Removed on a: tombstones in place of its pieces.
  account->pushed.clear();
  a.removeFile(id, file);
  EXPECT_EQ(run(a), "pushed 0, pulled 0");
  // The same ids in the same order, rebuilt from the count in a's own note, as the content itself
  // is no longer there to measure.
  EXPECT_EQ(account->pushed, pieces);
  EXPECT_TRUE(account->records.rbegin()->second.deleted);
}

}  // namespace
}  // namespace tainik

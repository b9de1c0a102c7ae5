#include "service/vault_sync.hpp"

#include <array>
#include <unordered_map>

namespace tainik {
namespace {

constexpr std::array<const char*, 2> kCollections{"vault", "totp"};
constexpr std::size_t kPushGroup = 100;
constexpr const char* kMetaId = "_meta";

// One run, kept alive by the continuations that hold it.
class SyncRun : public std::enable_shared_from_this<SyncRun> {
 public:
  SyncRun(Vault& vault, Loop& loop, std::shared_ptr<const RecordService> service,
          std::weak_ptr<char> alive, std::function<void(Outcome<SyncResult>)> done)
      : vault_(vault),
        loop_(loop),
        service_(std::move(service)),
        alive_(std::move(alive)),
        done_(std::move(done)) {}

  void start() { findRemoteHeader(0); }

 private:
  // Sends a request on a worker and continues with `step` on the loop; the first failure ends
  // the run.
  template <typename T>
  void request(std::function<T(const RecordService&)> work, std::function<void(T&)> step) {
    auto self = shared_from_this();
    loop_.background<T>(
        [service = service_, work = std::move(work)] { return work(*service); },
        [self, step = std::move(step)](Outcome<T> outcome) {
          if (self->alive_.expired()) return;
          if (!outcome.ok()) {
            try {
              outcome.get();
            } catch (...) {
              self->done_(Outcome<SyncResult>::error(std::current_exception()));
            }
            return;
          }
          step(outcome.get());
        });
  }

  // The header record may lie beyond the first page: every upload of a new header gives it a
  // new, high sequence number. Page on until it turns up or the collection ends.
  void findRemoteHeader(std::int64_t since) {
    request<PullPage>([since](const RecordService& s) { return s.pull("vault", since); },
                      [this, since](PullPage& page) {
                        for (const RemoteItem& item : page.items) {
                          if (item.id == kMetaId) return reconcile(decodeMeta(item.blob));
                        }
                        if (page.more && page.cursor > since) return findRemoteHeader(page.cursor);
                        reconcile(std::nullopt);
                      });
  }

  void reconcile(const std::optional<Meta>& remote) {
    std::optional<Meta>& local = vault_.stored.meta;
    if (!remote) {
      if (local) return pushHeader();
    } else if (!local) {
      local = remote;  // a new device: nothing was unlocked, nothing to drop
      changed_ = true;
    } else if (remote->salt == local->salt) {
      // the same vault
    } else if (remote->updated < local->updated) {
      return pushHeader();  // ours is newer, as after a password change here
    } else {
      // The password was changed elsewhere: take the account's header, keep only what was not
      // sent yet, and fetch everything again under the new key.
      local = remote;
      std::erase_if(vault_.stored.entries, [](const Entry& e) { return !e.dirty; });
      vault_.stored.cursors.clear();
      vault_.lock();
      result_.relocked = true;
      changed_ = true;
    }
    pullCollection(0);
  }

  void pushHeader() {
    const Meta& meta = *vault_.stored.meta;
    json::array records;
    records.emplace_back(
        json::object{{"id", kMetaId}, {"blob", encodeMeta(meta)}, {"updated", meta.updated}});
    request<std::vector<Pushed>>(
        [records = std::move(records)](const RecordService& s) { return s.push("vault", records); },
        [this](std::vector<Pushed>&) { pullCollection(0); });
  }

  void pullCollection(std::size_t index) {
    if (index == kCollections.size()) return finish();
    const std::string coll = kCollections[index];
    const auto found = vault_.stored.cursors.find(coll);
    pullPage(index, found == vault_.stored.cursors.end() ? 0 : found->second);
  }

  void pullPage(std::size_t index, std::int64_t since) {
    const std::string coll = kCollections[index];
    request<PullPage>([coll, since](const RecordService& s) { return s.pull(coll, since); },
                      [this, index, coll, since](PullPage& page) {
                        merge(coll, page.items);
                        auto [cursor, inserted] = vault_.stored.cursors.try_emplace(coll, page.cursor);
                        if (inserted || cursor->second != page.cursor) changed_ = true;
                        cursor->second = page.cursor;
                        // A cursor that does not advance would page forever.
                        if (page.more && page.cursor > since) return pullPage(index, page.cursor);
                        pushCollection(index);
                      });
  }

  void merge(const std::string& coll, const std::vector<RemoteItem>& records) {
    std::vector<Entry>& entries = vault_.stored.entries;
    std::unordered_map<std::string, std::size_t> first;
    first.reserve(entries.size() + records.size());
    for (std::size_t i = 0; i < entries.size(); ++i) first.emplace(entries[i].id, i);
    for (const RemoteItem& record : records) {
      if (record.id == kMetaId) continue;
      Entry incoming{record.id, coll, record.blob, record.updated, record.deleted, false, record.seq};
      const auto at = first.find(record.id);
      if (at != first.end()) {
        Entry& entry = entries[at->second];
        if (entry.dirty && entry.updated >= record.updated) continue;  // the local edit wins
        entry = std::move(incoming);
      } else {
        first.emplace(record.id, entries.size());
        entries.push_back(std::move(incoming));
      }
      ++result_.pulled;
      changed_ = true;
    }
  }

  void pushCollection(std::size_t index) {
    const std::string coll = kCollections[index];
    std::vector<std::string> dirty;
    for (const Entry& e : vault_.stored.entries) {
      if (e.coll == coll && e.dirty) dirty.push_back(e.id);
    }
    pushGroup(index, std::move(dirty), 0);
  }

  // What was sent for an entry, to tell on the answer whether it changed meanwhile.
  struct Sent {
    std::string blob;
    std::int64_t updated;
    bool deleted;
  };

  void pushGroup(std::size_t index, std::vector<std::string> ids, std::size_t from) {
    const std::string coll = kCollections[index];
    json::array records;
    std::unordered_map<std::string, Sent> sent;
    std::size_t next = from;
    for (; next < ids.size() && records.size() < kPushGroup; ++next) {
      const auto position = vault_.findEntry(ids[next]);
      if (!position) continue;  // gone since the list was made
      const Entry& e = vault_.stored.entries[*position];
      if (!e.dirty || e.coll != coll) continue;
      records.emplace_back(json::object{
          {"id", e.id}, {"blob", e.blob}, {"updated", e.updated}, {"deleted", e.deleted}});
      sent.emplace(e.id, Sent{e.blob, e.updated, e.deleted});
    }
    if (records.empty()) return pullCollection(index + 1);
    result_.pushed += static_cast<std::int64_t>(records.size());
    request<std::vector<Pushed>>(
        [coll, records = std::move(records)](const RecordService& s) {
          return s.push(coll, records);
        },
        [this, index, ids = std::move(ids), next, sent = std::move(sent)](
            std::vector<Pushed>& results) mutable {
          for (const Pushed& pushed : results) {
            const auto position = vault_.findEntry(pushed.id);
            if (!position) continue;
            Entry& e = vault_.stored.entries[*position];
            e.seq = pushed.seq;
            changed_ = true;
            // An entry edited while its push was on the way keeps its newer change: it stays
            // dirty and goes with the next run.
            const auto was = sent.find(pushed.id);
            if (was != sent.end() && was->second.blob == e.blob &&
                was->second.updated == e.updated && was->second.deleted == e.deleted) {
              e.dirty = false;
            }
          }
          pushGroup(index, std::move(ids), next);
        });
  }

  void finish() {
    // A run that took nothing in and confirmed nothing would rewrite the same file and rebuild
    // the same cache: skip both, which is most runs.
    if (changed_) {
      if (!vault_.locked()) vault_.decryptAll();
      vault_.persist();
    }
    done_(Outcome<SyncResult>::value(result_));
  }

  Vault& vault_;
  Loop& loop_;
  std::shared_ptr<const RecordService> service_;
  std::weak_ptr<char> alive_;
  std::function<void(Outcome<SyncResult>)> done_;
  SyncResult result_;
  bool changed_ = false;  // the run changed the document
};

}  // namespace

void syncVault(Vault& vault, Loop& loop, std::shared_ptr<const RecordService> service,
               std::weak_ptr<char> alive, std::function<void(Outcome<SyncResult>)> done) {
  std::make_shared<SyncRun>(vault, loop, std::move(service), std::move(alive), std::move(done))
      ->start();
}

}  // namespace tainik

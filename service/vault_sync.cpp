#include "service/vault_sync.hpp"

#include <array>
#include <string_view>
#include <unordered_set>

#include "base/error_text.hpp"
#include "vault/record_id.hpp"

namespace tainik {
namespace {

// "folders" holds the one record of the folders the user made (Vault::kFoldersId).
constexpr std::array<const char*, 3> kCollections{"vault", "totp", "folders"};
constexpr std::size_t kPushGroup = 100;
constexpr int kHeaderProbe = 2;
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

  void start() { findRemoteHeader(); }

 private:
  // Sends a request on a worker and continues with `step` on the loop; the first failure ends
  // the run.
  template <typename T>
  void request(std::function<T(const RecordService&)> work, std::function<void(T&)> step) {
    auto self = shared_from_this();
    loop_.background<T>([service = service_, work = std::move(work)] { return work(*service); },
                        [self, step = std::move(step)](Outcome<T> outcome) {
                          if (self->alive_.expired()) return;
                          if (!outcome.ok()) {
                            self->done_(Outcome<SyncResult>::error(failureOf(outcome)));
                            return;
                          }
                          step(outcome.get());
                        });
  }

  // The service sends the header first on a page from position 0, so a page of two finds it
  // without downloading a whole page each run. A service that does not, or a vault whose header
  // lies beyond the first page, is paged through until it turns up or the collection ends.
  void findRemoteHeader() {
    request<PullPage>([](const RecordService& s) { return s.pull("vault", 0, kHeaderProbe); },
                      [this](PullPage& page) {
                        if (const RemoteItem* header = headerIn(page)) return reconcile(*header);
                        if (!page.more) return reconcile(std::nullopt);
                        searchRemoteHeader(0);
                      });
  }

  void searchRemoteHeader(std::int64_t since) {
    request<PullPage>([since](const RecordService& s) { return s.pull("vault", since); },
                      [this, since](PullPage& page) {
                        if (const RemoteItem* header = headerIn(page)) return reconcile(*header);
                        if (page.more && page.cursor > since)
                          return searchRemoteHeader(page.cursor);
                        reconcile(std::nullopt);
                      });
  }

  static const RemoteItem* headerIn(const PullPage& page) {
    for (const RemoteItem& item : page.items) {
      if (item.id == kMetaId) return &item;
    }
    return nullptr;
  }

  // A header record that does not read counts as none, and ours goes up in its place. The
  // service keeps the later of two versions, so ours must be later than the damaged one.
  void reconcile(const RemoteItem& record) {
    const std::optional<AccountHeader> remote = decodeAccountHeader(record.blob);
    if (!remote) damagedHeaderTime_ = record.updated;
    reconcile(remote);
  }

  void reconcile(const std::optional<AccountHeader>& remote) {
    const std::optional<Meta>& local = vault_.stored().meta;
    // Which header is the later one is known from the earlier headers each hands on; only
    // between headers that do not name each other (two changes made at once, or one written by
    // a program that does not hand them on) the later time decides.
    const Vault::HeaderOrder order =
        remote && local ? vault_.compareHeader(*remote) : Vault::HeaderOrder::kOther;
    if (!remote) {
      if (local) return pushHeader();
    } else if (!local) {
      vault_.takeHeader(*remote);  // a new device: nothing was unlocked, nothing to drop
    } else if (order == Vault::HeaderOrder::kSame) {
      // the same vault
    } else if (order == Vault::HeaderOrder::kOursNewer ||
               (order != Vault::HeaderOrder::kTheirsNewer &&
                remote->meta.updated < local->updated)) {
      return pushHeader();  // ours is newer, as after a password change here
    } else {
      // The password was changed elsewhere: take the account's header, keep only what was not
      // sent yet, and fetch everything again under the new key.
      vault_.adoptHeader(*remote);
      result_.relocked = true;
    }
    pullCollection(0);
  }

  void pushHeader() {
    const Meta& meta = *vault_.stored().meta;
    std::int64_t updated = meta.updated;
    if (damagedHeaderTime_ && *damagedHeaderTime_ >= updated) updated = *damagedHeaderTime_ + 1;
    json::array records;
    records.emplace_back(
        json::object{{"id", kMetaId}, {"blob", vault_.headerRecord()}, {"updated", updated}});
    request<PushAnswer>(
        [records = std::move(records)](const RecordService& s) {
          return s.push("vault", records, std::nullopt);
        },
        [this](PushAnswer&) { pullCollection(0); });
  }

  void pullCollection(std::size_t index) {
    if (index == kCollections.size()) return finish();
    pullPage(index, vault_.cursor(kCollections[index]));
  }

  void pullPage(std::size_t index, std::int64_t since) {
    const std::string coll = kCollections[index];
    request<PullPage>([coll, since](const RecordService& s) { return s.pull(coll, since); },
                      [this, index, coll, since](PullPage& page) {
                        result_.pulled += vault_.applyRemote(coll, page.items, page.cursor);
                        // A cursor that does not advance would page forever.
                        if (page.more && page.cursor > since) return pullPage(index, page.cursor);
                        pushCollection(index);
                      });
  }

  void pushCollection(std::size_t index) {
    const std::string coll = kCollections[index];
    std::vector<std::string> dirty;
    for (const Entry& e : vault_.stored().entries) {
      // The service refuses a whole push for one record it would not store; such an entry (from
      // before ids were checked on saving) stays here, unsent, rather than stopping the rest.
      // A stale entry waits for the user to open it again: sent as it is, it would replace a
      // readable version on every other device with one nobody can open.
      // Likewise an entry too large for the service: it stays here, and the run says so.
      if (e.coll != coll || !e.dirty || e.stale || !acceptableItemId(e.id)) continue;
      if (e.blob.size() > kMaxSyncedBlob) {
        ++result_.tooLarge;
        continue;
      }
      dirty.push_back(e.id);
    }
    pushGroup(index, std::move(dirty), 0);
  }

  void pushGroup(std::size_t index, std::vector<std::string> ids, std::size_t from) {
    const std::string coll = kCollections[index];
    json::array records;
    std::vector<Entry> sent;
    std::size_t next = from;
    for (; next < ids.size() && records.size() < kPushGroup; ++next) {
      const auto position = vault_.findEntry(ids[next]);
      if (!position) continue;  // gone since the list was made
      const Entry& e = vault_.stored().entries[*position];
      if (!e.dirty || e.stale || e.coll != coll) continue;
      records.emplace_back(json::object{
          {"id", e.id}, {"blob", e.blob}, {"updated", e.updated}, {"deleted", e.deleted}});
      sent.push_back(e);
    }
    if (records.empty()) return afterPushes(index);
    result_.pushed += static_cast<std::int64_t>(records.size());
    request<PushAnswer>([coll, records = std::move(records), since = vault_.cursor(coll)](
                            const RecordService& s) { return s.push(coll, records, since); },
                        [this, index, coll, ids = std::move(ids), next,
                         sent = std::move(sent)](PushAnswer& answer) mutable {
                          vault_.confirmPushed(coll, sent, answer.results, answer.cursor);
                          std::unordered_set<std::string_view> named;
                          for (const Pushed& p : answer.results) named.insert(p.id);
                          for (const Entry& e : sent) {
                            if (!named.contains(e.id)) unconfirmed_ = true;
                          }
                          pushGroup(index, std::move(ids), next);
                        });
  }

  // A record the service did not confirm usually lost to a later version that another device
  // pushed since we pulled. Pulling once more brings that version now, rather than leaving our
  // older one on show until the next run.
  void afterPushes(std::size_t index) {
    if (unconfirmed_ && !repulled_[index]) {
      repulled_[index] = true;
      unconfirmed_ = false;
      return pullPage(index, vault_.cursor(kCollections[index]));
    }
    unconfirmed_ = false;
    pullCollection(index + 1);
  }

  void finish() {
    result_.merged = static_cast<std::int64_t>(vault_.mergedCount() - mergedBefore_);
    // A run that took nothing in and confirmed nothing would rewrite the same file: skip it,
    // which is most runs. What an earlier, failed run merged is written now.
    try {
      if (vault_.unsaved()) vault_.persist();
    } catch (...) {
      done_(Outcome<SyncResult>::error(std::current_exception()));
      return;
    }
    done_(Outcome<SyncResult>::value(result_));
  }

  Vault& vault_;
  Loop& loop_;
  std::shared_ptr<const RecordService> service_;
  std::weak_ptr<char> alive_;
  std::function<void(Outcome<SyncResult>)> done_;
  SyncResult result_;
  std::optional<std::int64_t> damagedHeaderTime_;  // the account's header record did not read
  bool unconfirmed_ = false;  // a record of the current collection's pushes got no result
  std::array<bool, kCollections.size()> repulled_{};
  std::uint64_t mergedBefore_ = vault_.mergedCount();
};

}  // namespace

void syncVault(Vault& vault, Loop& loop, std::shared_ptr<const RecordService> service,
               std::weak_ptr<char> alive, std::function<void(Outcome<SyncResult>)> done) {
  std::make_shared<SyncRun>(vault, loop, std::move(service), std::move(alive), std::move(done))
      ->start();
}

}  // namespace tainik

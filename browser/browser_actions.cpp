// The actions of the extension's protocol, past the envelope (browser_server.cpp).
#include <sodium.h>

#include <algorithm>
#include <map>

#include "base/bytes.hpp"
#include "base/wiping_resource.hpp"
#include "browser/browser_session.hpp"
#include "tools/totp.hpp"
#include "vault/item_past.hpp"

namespace tainik {
namespace {

// The name of the single group databaseGroups wraps around all folders. Its path is empty, so no
// real folder shares its uuid input.
constexpr const char* kRootFolder = "Тайник";

// Folders have no stored identifier, so one is derived: the first 16 bytes of SHA-256 over
// "folder:" plus the path, in hex. The same path gives the same uuid on each call, which lets
// setLogin find a folder by hashing the paths again. A different spelling of the path gives a
// different uuid, so callers pass the form joinParts makes.
std::string folderUuid(std::string_view path) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  const std::string text = "folder:" + std::string(path);
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()),
                     text.size());
  return hexEncode(std::span(digest).first(16));
}

// "Работа / Серверы/" → "Работа/Серверы": the parts of a folder path, trimmed, none empty.
std::vector<std::string> folderParts(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  // `<=` admits one more round at the very end, where substr gives an empty part that is dropped.
  // For "a/b", `from` goes 0, 2, 4 and the loop stops; an empty path gives one round and no parts.
  while (from <= path.size()) {
    // Without a further slash, find returns npos, and the minimum turns that into the end of the
    // path.
    const std::size_t slash = std::min(path.find('/', from), path.size());
    std::string_view part = path.substr(from, slash - from);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) parts.emplace_back(part);
    from = slash + 1;
  }
  return parts;
}

// Joins the first `count` parts without a trailing slash; `count` must not exceed parts.size().
// Counts from 1 up to the size give a folder and each folder above it, as folders() uses it.
std::string joinParts(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t n = 0; n < count; ++n) {
    if (n > 0) out += '/';
    out += parts[n];
  }
  return out;
}

// Looks for an exact match of `site` in item["browser"][key]. A missing member or one of the wrong
// type counts as not listed, so a malformed item leads access() to ask instead of throwing.
bool listed(const json::object& item, std::string_view key, std::string_view site) {
  const json::value* access = item.if_contains("browser");
  if (access == nullptr || !access->is_object()) return false;
  const json::value* list = access->get_object().if_contains(key);
  if (list == nullptr || !list->is_array()) return false;
  return std::ranges::any_of(list->get_array(), [&](const json::value& v) {
    return v.is_string() && v.get_string() == site;
  });
}

// Lowers ASCII letters only: the bytes of other UTF-8 characters pass through unchanged, so
// getTotp compares those case-sensitively.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

namespace {

// The site a live login is filed under, if any.
std::optional<Site> filedSite(const Item* item) {
  // A null item is accepted because indexReady passes whatever vault_.item gives for a changed id.
  // Such an id, like a trashed item or one that is not a login, has no site to be filed under.
  if (item == nullptr || stringMember(*item, "t") != "login" || isTrashed(*item)) {
    return std::nullopt;
  }
  const auto url = stringMember(*item, "url");
  return url ? loginSite(*url) : std::nullopt;
}

}  // namespace

// True once index_ matches the vault's current items revision, after catching up on a short list
// of edits if need be. False while a build runs, before the first build, or when changedSince
// gives no list; the caller then queues its request and calls buildIndex.
bool BrowserServer::indexReady() {
  if (indexing_) return false;
  const std::uint64_t now = vault_.itemsRevision();
  if (indexRevision_ == now) return true;
  // After an edit or a sync, only what changed is filed again.
  constexpr std::size_t kFewChanges = 4096;
  // Without an indexed revision there is nothing to compare with, so a full build is needed.
  const auto changed =
      indexRevision_ ? vault_.changedSince(*indexRevision_, kFewChanges) : std::nullopt;
  if (!changed) return false;
  for (const std::string& id : *changed) index_.put(id, filedSite(vault_.item(id)));
  indexRevision_ = now;
  return true;
}

// Runs one build at a time: a call during a build returns at once, and those waiting are served by
// the build under way. The addresses are copied first, so the worker never reads vault_.
void BrowserServer::buildIndex() {
  if (indexing_) return;
  indexing_ = true;
  // Reading a hundred thousand addresses by the suffix list takes a good part of a second: the
  // loop copies them (no password among them), a worker files them.
  auto urls = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
  vault_.forEachItem([&](const Entry& entry, const Item& item) {
    if (stringMember(item, "t") != "login" || isTrashed(item)) return;
    if (const auto url = stringMember(item, "url")) urls->emplace_back(entry.id, *url);
  });
  // The revision belongs to the copy just made, not to the moment the worker finishes. Edits made
  // in between therefore show up as changes in indexReady and are filed then.
  const std::uint64_t revision = vault_.itemsRevision();
  loop_.background<std::shared_ptr<SiteIndex>>(
      [urls] {
        auto built = std::make_shared<SiteIndex>();
        for (const auto& [id, url] : *urls) built->put(id, loginSite(url));
        return built;
      },
      [this, alive = std::weak_ptr<char>(alive_), revision,
       generation = indexGeneration_](Outcome<std::shared_ptr<SiteIndex>> built) {
        // An expired `alive` means the server is gone, so this check must come before any use of
        // `this`.
        if (alive.expired()) return;
        // Cleared before anything below: buildIndex would otherwise return at once, and
        // indexReady, called through getLogins, would answer false.
        indexing_ = false;
        if (!built.ok()) {
          // A failed build answers everyone who waited with error 0. index_ and its revision stay
          // as they were, so the next request can start another build.
          for (const Waiting& w : waitingForIndex_) error(w.connection, w.envelope, 0);
          waitingForIndex_.clear();
          return;
        }
        if (generation != indexGeneration_) {
          // Made for a vault that has locked since: made again for those asking now.
          if (!waitingForIndex_.empty()) buildIndex();
          return;
        }
        index_ = std::move(*built.get());
        indexRevision_ = revision;
        // Those who waited are served now, the index brought up to date on the way.
        std::vector<Waiting> waiting = std::move(waitingForIndex_);
        // The queue is emptied before the loop because getLogins may push onto waitingForIndex_
        // again when the index is still behind, and that must not disturb the list being walked.
        waitingForIndex_.clear();
        for (Waiting& w : waiting) {
          auto session = sessions_.find(w.connection);
          if (session == sessions_.end()) continue;
          // This copy of the shared pointer keeps the session alive through getLogins even if it
          // is removed from sessions_ meanwhile.
          const std::shared_ptr<Session> keep = session->second;
          // Caught for each request separately, so one failure does not leave the others without
          // an answer.
          try {
            getLogins(w.connection, *keep, w.envelope, w.message);
          } catch (const VaultError&) {
            error(w.connection, w.envelope, 0);
          }
        }
      });
}

// Answers held in memory come before the lists stored in the item, and in each pair a denial comes
// before a permission. A site in the item's "allow" list but in deniedNow_ is thus denied. Only a
// site found in none of the four gives `ask`.
BrowserServer::Access BrowserServer::access(const Item& item, std::string_view itemId,
                                            const std::string& site) const {
  const std::pair<std::string, std::string> key(site, std::string(itemId));
  if (deniedNow_.contains(key)) return Access::denied;
  if (allowedNow_.contains(key)) return Access::allowed;
  if (listed(item, "deny", site)) return Access::denied;
  if (listed(item, "allow", site)) return Access::allowed;
  return Access::ask;
}

// While the vault is locked this answers error 1, and it brings up the app only if the outer
// message carries triggerUnlock as the string "true".
void BrowserServer::databaseHash(ConnectionId id, const Envelope& e, const json::object& outer) {
  if (vault_.locked()) {
    if (stringMember(outer, "triggerUnlock") == "true") hooks_.present();
    return error(id, e, 1);
  }
  json::object answer;
  answer["hash"] = record().hash;
  reply(id, e, std::move(answer));
}

// Success sends no reply here. The request is queued with its envelope, and answer() replies once
// the user has decided.
void BrowserServer::associate(ConnectionId id, Session& s, const Envelope& e,
                              const json::object& m) {
  const auto key = stringMember(m, "key");
  const auto idKey = stringMember(m, "idKey");
  // The session key it names must be the one this session exchanged: a request relayed from
  // another session would otherwise be granted here.
  if (!key || NaclBox::decodeKey(*key) != s.theirs || !idKey || !NaclBox::decodeKey(*idKey)) {
    return error(id, e, 8);
  }
  const auto asked =
      std::ranges::count_if(requests_, [id](const auto& r) { return r->connection == id; });
  // Counts the open requests of this connection of either kind, access questions included. With
  // four open, a fifth is refused with error 6.
  if (asked >= 4) return error(id, e, 6);
  const BrowserRecord known = record();
  auto request = std::make_unique<Request>();
  request->id = newRequestId();
  request->kind = Request::Kind::associate;
  request->connection = id;
  request->envelope = e;
  // Only a proposal: answer() uses it when the user leaves the name blank, and runs freeName again
  // because another client may have taken the name by then.
  request->client = known.freeName("Браузер");
  request->idKey = std::string(*idKey);
  requests_.push_back(std::move(request));
  hooks_.changed();
  hooks_.present();
}

// Name and key must both match one kept client. The pair is then stored in s.proven, so a later
// getLogins in this session need not look through the keys in its message.
void BrowserServer::testAssociate(ConnectionId id, Session& s, const Envelope& e,
                                  const json::object& m) {
  const auto name = stringMember(m, "id");
  const auto key = stringMember(m, "key");
  BrowserRecord known = record();
  const BrowserClient* client = name && key ? known.find(*name, *key) : nullptr;
  if (client == nullptr) return error(id, e, 8);
  s.proven.emplace(client->name, client->key);
  json::object answer;
  answer["id"] = client->name;
  answer["hash"] = known.hash;
  noteUse(known, *name);
  reply(id, e, std::move(answer));
}

// Proves the client, reads the page's site, then gathers the matching logins. If the site has an
// answer for each of them they are sent at once; otherwise a Fill waits for answer(). When the
// index is behind, the message is parked and buildIndex calls this method again from the top, so
// the steps before the index check run twice for it.
void BrowserServer::getLogins(ConnectionId id, Session& s, const Envelope& e,
                              const json::object& m) {
  BrowserRecord known = record();
  const BrowserClient* client = provenClient(s, known);
  if (client == nullptr) {
    // A session that has not run test-associate may prove itself with the keys it lists.
    if (const json::value* keys = m.if_contains("keys"); keys && keys->is_array()) {
      for (const json::value& k : keys->get_array()) {
        if (!k.is_object()) continue;
        const auto name = stringMember(k.get_object(), "id");
        const auto key = stringMember(k.get_object(), "key");
        // The assignment sits inside the condition: the first known pair ends the search with
        // `client` set, and with no match it stays null for the check below.
        if (name && key && (client = known.find(*name, *key)) != nullptr) break;
      }
    }
    if (client == nullptr) return error(id, e, 8);
    s.proven.emplace(client->name, client->key);
  }
  // Copied out before `known` is handed to noteUse, as `client` was looked up in that record.
  const std::string clientName = client->name;
  noteUse(known, clientName);
  const auto url = stringMember(m, "url");
  if (!url || url->empty()) return error(id, e, 14);
  const auto page = pageSite(*url);
  if (!page) return error(id, e, 15);

  if (!indexReady()) {
    // At most eight messages per connection wait for the index; the ninth gets error 6.
    if (std::ranges::count_if(waitingForIndex_,
                              [id](const Waiting& w) { return w.connection == id; }) >= 8) {
      return error(id, e, 6);
    }
    // `m` belongs to the caller, so the waiting message needs its own copy, kept in wiping
    // storage.
    waitingForIndex_.push_back({id, e, json::object(m, wipingStorage())});
    buildIndex();
    return;
  }
  auto fill = std::make_unique<Fill>();
  fill->connection = id;
  fill->envelope = e;
  // This name is what access() looks up in the lists and what an open question is matched by, so
  // it must be formed the same way wherever a site is named.
  fill->site = page->name();
  for (std::string_view itemId : index_.match(*page)) {
    const Item* item = vault_.item(itemId);
    if (item == nullptr) continue;
    const Access allowed = access(*item, itemId, fill->site);
    // A denied login is left out without a word; if nothing else remains, the page gets the same
    // error 15 as when no login matched.
    if (allowed == Access::denied) continue;
    // The list takes both allowed and undecided logins; finishFill checks each again before
    // anything is sent.
    fill->ids.emplace_back(itemId);
    if (allowed == Access::allowed) continue;
    // One question per site and login, whichever browser or tab asks.
    auto asked = std::ranges::find_if(requests_, [&](const auto& r) {
      return r->kind == Request::Kind::access && r->site == fill->site && r->item == itemId;
    });
    if (asked == requests_.end()) {
      auto request = std::make_unique<Request>();
      request->id = newRequestId();
      request->kind = Request::Kind::access;
      request->connection = id;
      request->client = clientName;
      request->site = fill->site;
      request->item = std::string(itemId);
      requests_.push_back(std::move(request));
      // Looked up afresh, since push_back may invalidate the iterator found before it.
      asked = std::prev(requests_.end());
    }
    // Fills refer to questions by id, so several can wait for one. Two tabs asking for the same
    // login on the same site make one request and two fills, and a single answer releases both.
    fill->waiting.insert((*asked)->id);
  }
  // Also reached when no login matched: finishFill then passes an empty list, and sendLogins
  // answers error 15.
  if (fill->waiting.empty()) {
    finishFill(*fill);
    return;
  }
  // A browser that keeps asking while the user has not answered waits for one answer, not for
  // a queue it can grow without end.
  if (std::ranges::count_if(fills_, [id](const auto& f) { return f->connection == id; }) >= 8) {
    return error(id, e, 6);
  }
  fills_.push_back(std::move(fill));
  hooks_.changed();
  hooks_.present();
}

// Checks every login again, because it may have been deleted, trashed or denied while the
// questions were open. If the connection has gone, nothing is sent.
void BrowserServer::finishFill(Fill& fill) {
  auto found = sessions_.find(fill.connection);
  if (found == sessions_.end()) return;
  std::vector<std::string> allowed;
  for (const std::string& itemId : fill.ids) {
    const Item* item = vault_.item(itemId);
    if (item != nullptr && !isTrashed(*item) &&
        access(*item, itemId, fill.site) == Access::allowed) {
      allowed.push_back(itemId);
    }
  }
  sendLogins(fill.connection, *found->second, fill.envelope, allowed);
}

// Does not check access itself: `ids` must hold only logins the site may have. With no entry to
// send it answers error 15.
void BrowserServer::sendLogins(ConnectionId id, Session& s, const Envelope& e,
                               const std::vector<std::string>& ids) {
  json::object answer(wipingStorage());
  json::array& entries = answer["entries"].emplace_array();
  for (const std::string& itemId : ids) {
    const Item* item = vault_.item(itemId);
    if (item == nullptr) continue;
    // Built in the array's own storage, so emplace_back moves the entry instead of copying the
    // password.
    json::object entry(entries.storage());
    entry["login"] = stringMember(*item, "user").value_or("");
    entry["name"] = stringMember(*item, "title").value_or("");
    entry["password"] = stringMember(*item, "pass").value_or("");
    entry["uuid"] = itemId;
    entry["group"] = stringMember(*item, "folder").value_or("");
    entry["expired"] = "false";
    entry["stringFields"].emplace_array();
    if (auto code = totpOf(*item)) entry["totp"] = *code;
    entries.emplace_back(std::move(entry));
    // getTotp gives codes only for ids recorded here, so this must stay in step with what is
    // really sent.
    s.handed.insert(itemId);
  }
  if (entries.empty()) return error(id, e, 15);
  answer["count"] = std::to_string(entries.size());
  answer["hash"] = record().hash;
  if (s.proven) answer["id"] = s.proven->first;
  reply(id, e, std::move(answer));
}

// Settles one open request. For an associate request it keeps the new client and replies; for an
// access request it records the decision and releases the fills that waited for it. An id no
// longer in the queue throws, for example on a second click.
void BrowserServer::answer(std::string_view requestId, bool allow, std::string_view name,
                           bool remember) {
  const auto found =
      std::ranges::find_if(requests_, [&](const auto& r) { return r->id == requestId; });
  if (found == requests_.end()) throw VaultError("Запрос уже закрыт");
  Request& r = **found;
  if (r.kind == Request::Kind::associate) {
    const ConnectionId connection = r.connection;
    const Envelope envelope = r.envelope;
    auto session = sessions_.find(connection);
    if (!allow) {
      error(connection, envelope, 6);
    } else {
      BrowserRecord known = record();
      std::string wanted(name);
      // A name that is empty or only spaces falls back to the one proposed in associate.
      if (wanted.find_first_not_of(' ') == std::string::npos) wanted = r.client;
      const std::string given = known.freeName(wanted.substr(0, 100));
      const std::int64_t now = Vault::millisFromSeconds(loop_.now());
      known.clients.push_back({given, r.idKey, now, now});
      keep(known);
      // The client has been kept by now, whether or not the connection is still there; only the
      // reply and the proof in the session depend on it.
      if (session != sessions_.end()) {
        session->second->proven.emplace(given, r.idKey);
        json::object answer;
        answer["id"] = given;
        answer["hash"] = known.hash;
        reply(connection, envelope, std::move(answer));
      }
    }
    // Comes last, as `r` refers to the Request that this destroys.
    requests_.erase(found);
    hooks_.changed();
    return;
  }

  const std::pair<std::string, std::string> key(r.site, r.item);
  if (remember) {
    // If the item has gone there is nothing to keep the choice in, but the answer in memory is
    // still recorded below.
    if (const Item* item = vault_.item(r.item)) {
      // Kept in the item, so that it syncs with it and goes when it goes.
      Item changed(*item, wipingStorage());
      changed["id"] = r.item;
      json::value& access = changed["browser"];
      if (!access.is_object()) access.emplace_object();
      json::object& lists = access.get_object();
      // The site is removed from both lists before it is added to one, so it ends up in exactly
      // one of them, once. Denying shop.example with allow ["shop.example", "a.example"] and an
      // empty deny leaves allow ["a.example"] and deny ["shop.example"].
      for (const char* side : {"allow", "deny"}) {
        json::value& list = lists[side];
        if (!list.is_array()) list.emplace_array();
        json::array& sites = list.get_array();
        sites.erase(std::remove_if(sites.begin(), sites.end(),
                                   [&](const json::value& v) {
                                     return v.is_string() && v.get_string() == r.site;
                                   }),
                    sites.end());
      }
      lists[allow ? "allow" : "deny"].get_array().emplace_back(r.site);
      hooks_.save(std::move(changed));
    }
  }
  (allow ? allowedNow_ : deniedNow_).insert(key);
  (allow ? deniedNow_ : allowedNow_).erase(key);
  // Copied because the erase destroys the request, while the fills below still have to be searched
  // for its id.
  const std::string answered = r.id;
  requests_.erase(found);
  // Fills that have every answer now get their logins.
  std::vector<std::unique_ptr<Fill>> done;
  // A fill waiting for two questions stays after the first answer and leaves after the second.
  // Finished ones are moved out and served after the erase, so fills_ is not being walked while
  // replies go out.
  std::erase_if(fills_, [&](std::unique_ptr<Fill>& f) {
    f->waiting.erase(answered);
    if (!f->waiting.empty()) return false;
    done.push_back(std::move(f));
    return true;
  });
  // Must follow the update of allowedNow_ and deniedNow_, which finishFill reads through access().
  // After a denial of the only login, the page gets error 15.
  for (const auto& f : done) finishFill(*f);
  hooks_.changed();
}

// A client that is not in the record changes nothing, so the record is neither written nor
// announced as changed.
void BrowserServer::forget(std::string_view client) {
  BrowserRecord known = record();
  const auto before = known.clients.size();
  std::erase_if(known.clients, [&](const BrowserClient& c) { return c.id() == client; });
  if (known.clients.size() == before) return;
  keep(known);
  hooks_.changed();
}

// An empty uuid makes a new login for the page's site; any other uuid changes an existing one.
// Both paths end in hooks_.save and the same success reply.
void BrowserServer::setLogin(ConnectionId id, Session& s, const Envelope& e,
                             const json::object& m) {
  const auto url = stringMember(m, "url");
  if (!url || url->empty()) return error(id, e, 14);
  const auto page = pageSite(*url);
  if (!page) return error(id, e, 14);
  const auto password = stringMember(m, "password");
  // Only a missing password is refused; an empty one is accepted, and a missing login name becomes
  // an empty one.
  if (!password) return error(id, e, 0);
  const std::string login(stringMember(m, "login").value_or(""));
  const std::string site = page->name();

  std::optional<std::string> folder;
  if (const auto groupUuid = stringMember(m, "groupUuid"); groupUuid && !groupUuid->empty()) {
    for (const std::string& path : folders()) {
      // The uuid cannot be turned back into a path, so each known path is hashed and compared.
      // With no match `folder` stays unset: a changed login keeps its folder and a new one gets
      // none.
      if (folderUuid(path) == *groupUuid) folder = path;
    }
  }

  const std::string uuid(stringMember(m, "uuid").value_or(""));
  Item item(wipingStorage());
  if (uuid.empty()) {
    std::string title = page->host;
    if (title.starts_with("www.")) title.erase(0, 4);
    item["t"] = "login";
    item["title"] = title;
    // The page's origin, not its address: a query may hold a session's token.
    item["url"] = page->scheme + "://" + site;
    item["user"] = login;
    item["pass"] = *password;
    // Saved from this site, so the site may have it back without asking.
    item["browser"] = json::object{{"allow", json::array{json::value(site)}}};
  } else {
    // Only a login the site could be given may be changed from it.
    const Item* existing = vault_.item(uuid);
    const auto saved =
        existing ? loginSite(stringMember(*existing, "url").value_or("")) : std::nullopt;
    // `ask` is not enough here: the site must already be allowed, and no question is raised for a
    // change. Every reason for refusal gives the same error 6, so the reply does not tell whether
    // the uuid exists.
    if (existing == nullptr || stringMember(*existing, "t") != "login" || isTrashed(*existing) ||
        !saved || !offeredOn(*saved, *page) || access(*existing, uuid, site) != Access::allowed) {
      return error(id, e, 6);
    }
    // Starting from a copy of the stored item keeps its title, address, lists and other members;
    // only those set below are replaced.
    item = Item(*existing, wipingStorage());
    item["id"] = uuid;
    item["user"] = login;
    item["pass"] = *password;  // the old one goes into the history as the vault saves it
  }
  if (folder) item["folder"] = *folder;
  hooks_.save(std::move(item));
  json::object answer;
  answer["count"] = nullptr;
  answer["entries"] = nullptr;
  answer["error"] = "success";
  answer["hash"] = record().hash;
  (void)s;
  reply(id, e, std::move(answer));
}

std::optional<std::string> BrowserServer::totpOf(const Item& login) const {
  std::optional<json::object> code;
  if (const json::value* otp = login.if_contains("otp")) {
    if (otp->is_string() && otp->get_string().starts_with("otpauth://")) {
      code = TOTP::parse(otp->get_string());
    } else if (otp->is_string()) {
      // The id of a code item it is linked to.
      if (const Item* linked = vault_.item(otp->get_string());
          linked && stringMember(*linked, "t") == "totp" && !isTrashed(*linked)) {
        code = json::object(*linked, wipingStorage());
      }
    } else if (otp->is_object()) {
      code = json::object(otp->get_object(), wipingStorage());
    }
  }
  if (!code) return std::nullopt;
  // A parameter that is missing or not a whole number takes its default, so a bare secret gives 6
  // digits, 30 seconds and SHA1.
  const auto whole = [&](std::string_view key, std::int64_t fallback) {
    const json::value* v = code->if_contains(key);
    return v == nullptr ? fallback : wholeNumber(*v).value_or(fallback);
  };
  return TOTP::code(stringMember(*code, "secret").value_or(""), whole("digits", 6),
                    whole("period", 30), stringMember(*code, "algo").value_or("SHA1"), loop_.now());
}

// Answers only for logins that sendLogins gave to this same session; any other uuid gets error 6.
// A login for which no code is found gets an empty string, not an error.
void BrowserServer::getTotp(ConnectionId id, Session& s, const Envelope& e, const json::object& m) {
  const auto uuid = stringMember(m, "uuid");
  if (!uuid || !s.handed.contains(std::string(*uuid))) return error(id, e, 6);
  const Item* login = vault_.item(*uuid);
  if (login == nullptr) return error(id, e, 6);
  std::optional<std::string> code = totpOf(*login);
  if (!code) {
    // No link of its own: a code item named after the login's site or title, for its account.
    const std::string title = lowered(stringMember(*login, "title").value_or(""));
    const auto site = loginSite(stringMember(*login, "url").value_or(""));
    // The domain up to its first dot: "shop.example" gives "shop". Without a site the label is
    // empty and matches nothing, as an empty issuer is turned away below.
    const std::string label =
        site && !site->domain.empty() ? site->domain.substr(0, site->domain.find('.')) : "";
    const std::string user = lowered(stringMember(*login, "user").value_or(""));
    vault_.forEachItem([&](const Entry&, const Item& item) {
      // The walk goes on to the last item, so once a code is found the rest are skipped and the
      // first match stands.
      if (code || stringMember(item, "t") != "totp" || isTrashed(item)) return;
      const std::string issuer = lowered(stringMember(item, "issuer").value_or(""));
      const std::string account = lowered(stringMember(item, "account").value_or(""));
      if (issuer.empty() || (issuer != title && issuer != label)) return;
      // Accounts are compared only when both sides have one. For user "ann", a code item without
      // an account fits, while one for "bob" does not.
      if (!account.empty() && !user.empty() && account != user) return;
      // Wrapped as an embedded "otp" object so that totpOf applies the same defaults as for a
      // login's own code.
      Item linked(wipingStorage());
      linked["otp"] = json::object(item, wipingStorage());
      code = totpOf(linked);
    });
  }
  json::object answer;
  answer["totp"] = code.value_or("");
  reply(id, e, std::move(answer));
}

// Paths in sorted order, each once, from the items outside the trash and from newFolders_, so that
// a folder just created shows before any login is in it.
std::vector<std::string> BrowserServer::folders() const {
  std::set<std::string> paths(newFolders_.begin(), newFolders_.end());
  vault_.forEachItem([&](const Entry&, const Item& item) {
    if (isTrashed(item)) return;
    if (const auto folder = stringMember(item, "folder")) {
      // Rebuilding the path from its parts makes "Работа / Серверы" and "Работа/Серверы" one
      // folder with one uuid.
      const auto parts = folderParts(*folder);
      // Every folder above it is one too.
      for (std::size_t n = 1; n <= parts.size(); ++n) paths.insert(joinParts(parts, n));
    }
  });
  return {paths.begin(), paths.end()};
}

// Turns the flat paths into a tree, then the tree into nested JSON under one root group.
void BrowserServer::databaseGroups(ConnectionId id, const Envelope& e) {
  struct Node {
    std::map<std::string, Node> children;
  };
  Node root;
  for (const std::string& path : folders()) {
    Node* at = &root;
    // operator[] creates a missing node on the way down, so a parent appears even if its own path
    // is not in the list.
    for (const std::string& part : folderParts(path)) at = &at->children[part];
  }
  // A lambda cannot call itself by name, so it is passed to itself as `self`. The path is built up
  // with "/" exactly as joinParts does; otherwise the uuids here would not match those setLogin
  // and createGroup compute.
  const auto toJson = [](const auto& self, const std::string& name, const std::string& path,
                         const Node& node) -> json::object {
    json::object o;
    o["name"] = name;
    o["uuid"] = folderUuid(path);
    json::array& children = o["children"].emplace_array();
    for (const auto& [part, child] : node.children) {
      children.emplace_back(self(self, part, path.empty() ? part : path + "/" + part, child));
    }
    return o;
  };
  json::object answer;
  json::object& groups = answer["groups"].emplace_object();
  groups["groups"] = json::array{json::value(toJson(toJson, kRootFolder, "", root))};
  reply(id, e, std::move(answer));
}

// Writes nothing to the vault: the path is only held in newFolders_. Creating the same folder
// twice is harmless, as the set keeps one path and the uuid comes out the same.
void BrowserServer::createGroup(ConnectionId id, const Envelope& e, const json::object& m) {
  const auto parts = folderParts(stringMember(m, "groupName").value_or(""));
  // Refuses a name with nothing left after trimming, such as " / ", and one nested more than 16
  // levels deep.
  if (parts.empty() || parts.size() > 16) return error(id, e, 0);
  const std::string path = joinParts(parts, parts.size());
  newFolders_.insert(path);
  json::object answer;
  answer["name"] = parts.back();
  answer["uuid"] = folderUuid(path);
  reply(id, e, std::move(answer));
}

}  // namespace tainik

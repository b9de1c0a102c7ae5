/*
 * Serves a browser over a local socket, with JSON messages that are sealed once keys are
 * exchanged. Bytes are cut into frames per connection, frame() checks and opens each one,
 * dispatch() routes it by action, and the answer goes out through reply() or error(). A connection
 * must send change-public-keys before any sealed action. Connections, questions put to the user
 * and lookups still waiting share state here, so closing a connection, disabling the server and
 * locking the vault each have to clear their part of it.
 */
#include "browser/browser_server.hpp"

#include <unordered_set>

#include "base/error_text.hpp"
#include "base/wiping_resource.hpp"
#include "browser/browser_session.hpp"
#include "browser/frame.hpp"
#include "browser/nacl_box.hpp"

namespace tainik {
namespace {

// Answers whose plaintext is larger than this (the logins of a site with very many) are sealed
// on a worker, so that the loop goes on serving the page meanwhile.
constexpr std::size_t kSealAside = 256 * 1024;

// Code 0 has no case of its own: callers use it for a bad nonce, an oversized answer or a vault
// failure, and it gets the default text.
const char* errorText(int code) {
  switch (code) {
    case 1:
      return "Хранилище закрыто";
    case 3:
      return "Не получен открытый ключ клиента";
    case 4:
      return "Не удалось расшифровать сообщение";
    case 6:
      return "Отклонено";
    case 8:
      return "Браузер не связан с хранилищем";
    case 9:
      return "Не удалось сменить ключи";
    case 12:
      return "Неизвестное действие";
    case 13:
      return "Пустое сообщение";
    case 14:
      return "Не указан адрес";
    case 15:
      return "Подходящих записей нет";
    default:
      return "Неизвестная ошибка";
  }
}

}  // namespace

BrowserServer::BrowserServer(Loop& loop, Vault& vault, LocalServer& socket, Hooks hooks)
    : loop_(loop), vault_(vault), socket_(socket), hooks_(std::move(hooks)) {
  // Seeded from the vault, so that noticeLockState() signals only a later change and not the state
  // found at the start.
  locked_ = vault_.locked();
}

// Without telling the engine, which is going too.
BrowserServer::~BrowserServer() { socket_.stop(); }

void BrowserServer::enable(const std::filesystem::path& path) {
  if (enabled()) return;
  socket_.listen(path, {[this](ConnectionId id) { opened(id); },
                        [this](ConnectionId id, std::string_view bytes) { received(id, bytes); },
                        [this](ConnectionId id) { closed(id); }});
}

void BrowserServer::disable() {
  // Read before the lists are emptied: the hook is called only if a question really disappeared.
  const bool waiting = !requests_.empty();
  socket_.stop();
  sessions_.clear();
  requests_.clear();
  fills_.clear();
  waitingForIndex_.clear();
  if (waiting) hooks_.changed();
}

void BrowserServer::opened(ConnectionId id) {
  // A connection over the limit gets no session, so any bytes still arriving from it are dropped
  // by the lookup in received().
  if (sessions_.size() >= kMaxConnections) {
    socket_.close(id);
    return;
  }
  sessions_[id] = std::make_shared<Session>();
}

// Also called directly after socket_.close(). A second run for the same id finds nothing more to
// remove.
void BrowserServer::closed(ConnectionId id) {
  sessions_.erase(id);
  const auto before = requests_.size();
  // Fills go first, because the filter over requests_ below looks at the fills that remain.
  std::erase_if(fills_, [id](const auto& f) { return f->connection == id; });
  std::erase_if(waitingForIndex_, [id](const Waiting& w) { return w.connection == id; });
  std::erase_if(requests_, [id, this](const auto& r) {
    if (r->kind == Request::Kind::associate) return r->connection == id;
    // An access question stays while a fill of another connection waits for it.
    for (const auto& f : fills_) {
      if (f->waiting.contains(r->id)) return false;
    }
    return true;
  });
  if (requests_.size() != before) hooks_.changed();
}

void BrowserServer::received(ConnectionId id, std::string_view bytes) {
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return;
  // This copy keeps the session alive while feed() runs: a frame may call closed(), which drops
  // the map's own pointer, and frame() works on a plain reference.
  const std::shared_ptr<Session> session = found->second;
  const bool whole = session->frames.feed(bytes, [this, id](std::string_view body) {
    // A frame may close its own connection (an action refused for good).
    if (sessions_.contains(id)) frame(id, body);
  });
  // Framing that failed ends the connection, unless a frame in the same bytes has already ended
  // it.
  if (!whole && sessions_.contains(id)) {
    socket_.close(id);
    closed(id);
  }
}

// Checks run from the outside in: action, nonce, client, keys, then the sealed message. The nonce
// comes early because the errors after it carry its successor.
void BrowserServer::frame(ConnectionId id, std::string_view body) {
  Session& s = *sessions_.at(id);
  const auto parsed = parseSecretJson(body);
  const json::value* action =
      parsed && parsed->is_object() ? parsed->get_object().if_contains("action") : nullptr;
  if (action == nullptr || !action->is_string()) {
    // Not the protocol at all: nothing to answer to.
    socket_.close(id);
    closed(id);
    return;
  }
  const json::object& outer = parsed->get_object();
  Envelope e;
  e.action = std::string(action->get_string());
  if (const auto requestId = stringMember(outer, "requestID")) {
    // An overlong requestID is dropped rather than refused; the answer then goes out without one.
    if (requestId->size() <= 64) e.requestId = std::string(*requestId);
  }
  const auto nonceText = stringMember(outer, "nonce");
  const auto nonce = nonceText ? NaclBox::decodeNonce(*nonceText) : std::nullopt;
  if (!nonce) return error(id, e, 0);
  // An answer uses the request's nonce increased by one. It is set before the replay check so that
  // this error carries it too.
  e.nonce = NaclBox::encode(NaclBox::increment(*nonce));
  // A nonce is taken once per session: a request recorded and played again gets nothing.
  // Kept as bytes, however the text spells them.
  if (!s.nonces.insert(std::string(nonce->begin(), nonce->end())).second) return error(id, e, 4);
  // Bounds the memory one session can take. The seen nonces are not forgotten; the connection ends
  // instead and the browser has to connect anew.
  if (s.nonces.size() > Session::kMaxNonces) {
    socket_.close(id);
    closed(id);
    return;
  }
  const auto clientId = stringMember(outer, "clientID");
  if (!clientId || clientId->empty() || clientId->size() > 64) return error(id, e, 3);

  // Handled ahead of dispatch() and answered unsealed, since there may be no shared keys yet.
  if (e.action == "change-public-keys") {
    const auto key = stringMember(outer, "publicKey");
    const auto theirs = key ? NaclBox::decodeKey(*key) : std::nullopt;
    if (!theirs) return error(id, e, 3);
    s.rekey(std::string(*clientId), *theirs);
    json::object answer;
    answer["action"] = e.action;
    answer["version"] = kVersion;
    answer["publicKey"] = NaclBox::encode(s.mine.publicKey);
    answer["nonce"] = *e.nonce;
    answer["success"] = "true";
    if (e.requestId) answer["requestID"] = *e.requestId;
    sendFrame(id, json::serialize(answer));
    return;
  }
  // Sealed actions need a finished key exchange and the same clientID that was given in it.
  if (!s.theirs || *clientId != s.clientId) return error(id, e, 3);
  const auto box = stringMember(outer, "message");
  if (!box || box->empty()) return error(id, e, 13);
  // Opened with the nonce as received, not with the increased one in the envelope.
  const auto plain = NaclBox::open(*box, *nonce, *s.theirs, s.mine.secretKey);
  if (!plain) return error(id, e, 4);
  const auto inner = parseSecretJson(*plain);
  if (!inner || !inner->is_object()) return error(id, e, 4);
  const json::object& message = inner->get_object();
  // The outer action is not under the seal, so an action named inside must agree with it: get-totp
  // outside and get-logins inside gives error 12. A message naming none inside is accepted.
  if (const json::value* named = message.if_contains("action");
      named != nullptr && (!named->is_string() || named->get_string() != e.action)) {
    return error(id, e, 12);
  }
  try {
    dispatch(id, s, e, message, outer);
  } catch (const VaultError&) {
    // A refusal of the vault (a full disk, say): its text stays here, the browser learns only
    // that it failed.
    error(id, e, 0);
  }
}

void BrowserServer::dispatch(ConnectionId id, Session& s, const Envelope& e, const json::object& m,
                             const json::object& outer) {
  const std::string& a = e.action;
  // Routed before the lock check, unlike the other actions.
  if (a == "get-databasehash") return databaseHash(id, e, outer);
  static const std::unordered_set<std::string> known{
      "associate", "test-associate",      "get-logins",       "set-login",    "generate-password",
      "get-totp",  "get-database-groups", "create-new-group", "lock-database"};
  // Tested before the lock, so an unknown action gets 12 and not 1 even while the vault is locked.
  if (!known.contains(a)) return error(id, e, 12);
  if (vault_.locked()) {
    // A missing triggerUnlock compares unequal and asks for nothing. Error 1 follows at once
    // either way, so the browser must repeat its request after unlocking.
    if (stringMember(outer, "triggerUnlock") == "true") hooks_.present();
    return error(id, e, 1);
  }
  // These three are reached by sessions that have not yet proved a client; the check below would
  // turn them away.
  if (a == "associate") return associate(id, s, e, m);
  if (a == "test-associate") return testAssociate(id, s, e, m);
  if (a == "get-logins") return getLogins(id, s, e, m);
  // Everything else is for a browser that proved itself in this session.
  const BrowserRecord allowed = record();
  if (provenClient(s, allowed) == nullptr) return error(id, e, 8);
  if (a == "set-login") return setLogin(id, s, e, m);
  if (a == "get-totp") return getTotp(id, s, e, m);
  if (a == "get-database-groups") return databaseGroups(id, e);
  if (a == "create-new-group") return createGroup(id, e, m);
  if (a == "generate-password") {
    json::object answer(wipingStorage());
    answer["password"] = std::string_view(s.generate());
    return reply(id, e, std::move(answer));
  }
  // lock-database: the vault locks, and the answer says so as the protocol has it.
  hooks_.lock();
  error(id, e, 1);
}

// Goes out unsealed, so it works before any key exchange. The code is sent as text, "8" and not 8.
void BrowserServer::error(ConnectionId id, const Envelope& e, int code) {
  json::object answer;
  answer["action"] = e.action;
  answer["error"] = errorText(code);
  answer["errorCode"] = std::to_string(code);
  if (e.nonce) answer["nonce"] = *e.nonce;
  if (e.requestId) answer["requestID"] = *e.requestId;
  sendFrame(id, json::serialize(answer));
}

// Needs an envelope with a nonce and a session with the browser's key; frame() ensures both before
// dispatch(). If the connection has ended meanwhile, the answer is dropped.
void BrowserServer::reply(ConnectionId id, const Envelope& e, json::object inner) {
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return;
  Session& s = *found->second;
  inner["version"] = kVersion;
  inner["success"] = "true";
  inner["nonce"] = *e.nonce;
  if (e.requestId) inner["requestID"] = *e.requestId;
  const SecretString plain = secretJson(inner);
  // Base64 of the box and the envelope around it must stay within what the browser takes.
  if ((plain.size() + 16) / 3 * 4 + 256 > kMaxFrame) return error(id, e, 0);
  const auto nonce = *NaclBox::decodeNonce(*e.nonce);
  // Holds copies of the action and nonce, because on the worker path it outlives the envelope
  // passed in.
  const auto wrap = [action = e.action, nonce = *e.nonce](std::string box) {
    json::object outer;
    outer["action"] = action;
    outer["message"] = std::move(box);
    outer["nonce"] = nonce;
    return json::serialize(outer);
  };
  // Sealed on the spot below 262144 bytes. A larger answer may be overtaken by a later small one,
  // so answers need not leave in the order of their requests.
  if (plain.size() < kSealAside) {
    sendFrame(id, wrap(NaclBox::seal(plain, nonce, *s.theirs, s.mine.secretKey)));
    return;
  }
  // The keys go along by value: the session may end before the worker does.
  loop_.background<std::string>(
      [plain, nonce, theirs = *s.theirs, mine = s.mine.secretKey] {
        return NaclBox::seal(plain, nonce, theirs, mine);
      },
      [this, alive = std::weak_ptr<char>(alive_), id, wrap](Outcome<std::string> sealed) {
        // The expiry test must stand first: once the server is gone, sessions_ may not be touched
        // either.
        if (alive.expired() || !sessions_.contains(id)) return;
        sendFrame(id, wrap(std::move(sealed.get())));
      });
}

void BrowserServer::sendFrame(ConnectionId id, std::string_view body) {
  SecretString framed;
  appendFrame(framed, body);
  socket_.send(id, framed);
}

// Sent unsealed, and only to connections that have exchanged keys. The ids are collected first, so
// that sending does not run inside the walk over sessions_.
void BrowserServer::signal(std::string_view action) {
  json::object note;
  note["action"] = action;
  const std::string body = json::serialize(note);
  std::vector<ConnectionId> keyed;
  for (const auto& [id, s] : sessions_) {
    if (s->theirs) keyed.push_back(id);
  }
  for (ConnectionId id : keyed) sendFrame(id, body);
}

// To be called when the vault may have locked or unlocked. It compares with the last state seen,
// so repeated calls do nothing.
void BrowserServer::noticeLockState() {
  const bool locked = vault_.locked();
  if (locked == locked_) return;
  locked_ = locked;
  // The index is dropped on unlocking as well as on locking, and the generation moves on with it.
  indexRevision_.reset();
  index_.clear();
  ++indexGeneration_;
  if (locked) {
    for (const Waiting& w : waitingForIndex_) error(w.connection, w.envelope, 1);
    waitingForIndex_.clear();
    // Answers the user gave and folders noted during this unlocked period do not carry over to the
    // next.
    allowedNow_.clear();
    deniedNow_.clear();
    newFolders_.clear();
    // Whoever waited for the user gets what a locked vault answers.
    const bool waiting = !requests_.empty();
    for (const auto& r : requests_) {
      // Access questions get no answer of their own; the fills waiting for them are answered just
      // below.
      if (r->kind == Request::Kind::associate) error(r->connection, r->envelope, 1);
    }
    for (const auto& f : fills_) error(f->connection, f->envelope, 1);
    requests_.clear();
    fills_.clear();
    // Sessions keep their keys and proven client, so a browser need not start over after the
    // unlock.
    for (auto& [id, s] : sessions_) s->handed.clear();
    if (waiting) hooks_.changed();
  }
  signal(locked ? "database-locked" : "database-unlocked");
}

json::object BrowserServer::snapshot() const {
  json::object out;
  out["enabled"] = enabled();
  json::array& requests = out["requests"].emplace_array();
  for (const auto& r : requests_) {
    json::object o;
    o["id"] = r->id;
    o["kind"] = r->kind == Request::Kind::associate ? "associate" : "access";
    o["client"] = r->client;
    if (r->kind == Request::Kind::access) {
      o["site"] = r->site;
      o["item"] = r->item;
    } else {
      // Null rather than absent, so that both kinds of request have the same keys.
      o["site"] = nullptr;
      o["item"] = nullptr;
    }
    requests.emplace_back(std::move(o));
  }
  json::array& clients = out["clients"].emplace_array();
  if (!vault_.locked()) {
    try {
      // Read directly and not through record(), which would write a fresh record when there is
      // none. No readable record gives an empty list, as does a locked vault.
      const auto text = vault_.localRecord(BrowserRecord::kRecordId);
      const auto known = text ? BrowserRecord::parse(*text) : std::nullopt;
      for (const BrowserClient& c : known ? known->clients : std::vector<BrowserClient>{}) {
        clients.emplace_back(
            json::object{{"id", c.id()}, {"name", c.name}, {"added", c.added}, {"used", c.used}});
      }
    } catch (const VaultError&) {
    }
  }
  return out;
}

// With nextRequest_ at 7 this gives "b7" and leaves 8 for the next.
std::string BrowserServer::newRequestId() { return "b" + std::to_string(nextRequest_++); }

BrowserRecord BrowserServer::record() {
  if (auto text = vault_.localRecord(BrowserRecord::kRecordId)) {
    if (auto parsed = BrowserRecord::parse(*text)) return std::move(*parsed);
  }
  // None yet (or one no program could read): a fresh hash, and no browser allowed.
  BrowserRecord fresh = BrowserRecord::fresh();
  // Stored before it is returned, so that the next call finds the same hash. This replaces an
  // unreadable record, and a VaultError from the write passes to the caller.
  keep(fresh);
  return fresh;
}

void BrowserServer::keep(const BrowserRecord& record) {
  vault_.putLocalRecord(BrowserRecord::kRecordId, record.toJson());
}

// Proof in the session is not enough: the pair is looked up again in the given record. Use the
// result no longer than that record lives.
const BrowserClient* BrowserServer::provenClient(const Session& s,
                                                 const BrowserRecord& record) const {
  if (!s.proven) return nullptr;
  return record.find(s.proven->first, s.proven->second);
}

void BrowserServer::noteUse(BrowserRecord& record, std::string_view name) {
  BrowserClient* client = record.byName(name);
  if (client == nullptr) return;
  // Kept to the day: writing the vault at every page a browser opens would cost more than the
  // figure is worth.
  const std::int64_t now = Vault::millisFromSeconds(loop_.now());
  // A day is 86400000 milliseconds. After 23 hours (82800000) nothing is written; from 24 hours on
  // the time is stored. A clock set back gives a negative difference and writes nothing.
  if (now - client->used < 24LL * 60 * 60 * 1000) return;
  client->used = now;
  keep(record);
  // snapshot() shows the time of last use, so its readers are told.
  hooks_.changed();
}

}  // namespace tainik

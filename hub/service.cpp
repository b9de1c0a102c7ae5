#include "hub/service.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>

#include "base/random.hpp"
#include "base/unicode.hpp"
#include "hub/hub_error.hpp"
#include "hub/secrets.hpp"

namespace tainik {
namespace {

constexpr std::int64_t kPageSize = 500;
constexpr std::string_view kHeaderId = "_meta";
constexpr std::size_t kMaxLogin = 254;
constexpr std::size_t kMaxDevice = 200;
constexpr std::size_t kMaxRecordId = 200;
constexpr std::size_t kMaxCollection = 64;

const char* const kBadRequest = "Неверный запрос";
const char* const kBadInvite = "Неверный ключ регистрации";
const char* const kSignInAgain = "Нужно войти заново";
const char* const kTooMany = "Слишком много попыток, подождите несколько минут";

json::object bodyObject(std::string_view body) {
  auto value = parseJson(body);
  if (!value || !value->is_object() || !isFiniteJson(*value)) {
    throw HubError(400, "Запрос не разобран: ожидался объект JSON");
  }
  return std::move(value->as_object());
}

std::string requiredText(const json::object& o, std::string_view key) {
  auto v = stringMember(o, key);
  if (!v || v->empty()) throw HubError(400, kBadRequest + std::string(": нет поля ") += key);
  return std::string(*v);
}

std::string deviceName(const json::object& o) {
  std::string device(stringMember(o, "device").value_or(""));
  if (device.size() > kMaxDevice || !isValidUtf8(device)) device.clear();
  return device;
}

std::string loginOf(const json::object& o) {
  std::string login = requiredText(o, "login");
  if (login.size() > kMaxLogin || !isValidUtf8(login)) throw HubError(400, kBadRequest);
  // Clients lower-case the login already; doing it again here keeps one account per login
  // whatever an older or foreign client sends.
  return toLower(login);
}

// The authentication key is 64 lower-case hex digits. Refusing anything else keeps a client
// that by mistake sends the password itself from ever having it stored, even hashed.
std::string authKeyOf(const json::object& o) {
  std::string key = requiredText(o, "password");
  const bool hex = key.size() == 64 && std::all_of(key.begin(), key.end(), [](char c) {
                     return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                   });
  if (!hex) throw HubError(400, "Неверный формат ключа входа");
  return key;
}

bool validCollection(std::string_view coll) {
  return !coll.empty() && coll.size() <= kMaxCollection &&
         std::all_of(coll.begin(), coll.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
         });
}

void checkCollection(std::string_view coll) {
  if (!validCollection(coll)) throw HubError(400, "Неверное имя коллекции");
}

// A whole number in a query parameter into `out`; false when it is not one. Left out, `out`
// keeps its default.
bool readInteger(std::optional<std::string_view> text, std::int64_t& out) {
  if (!text) return true;
  const char* end = text->data() + text->size();
  auto [p, ec] = std::from_chars(text->data(), end, out);
  return ec == std::errc() && p == end;
}

// A record as a pull sends it.
json::object itemOf(Record&& r) {
  return json::object{{"id", std::move(r.id)},
                      {"seq", r.seq},
                      {"updated", r.updated},
                      {"deleted", r.deleted},
                      {"blob", std::move(r.blob)}};
}

// Lenient on what the client may leave out, strict on what would be stored wrongly.
Record pushedRecord(const json::value& v) {
  if (!v.is_object()) throw HubError(400, "Неверная запись");
  const json::object& o = v.as_object();
  Record r;
  auto id = stringMember(o, "id");
  if (!id || id->empty() || id->size() > kMaxRecordId) throw HubError(400, "Неверная запись");
  r.id = std::string(*id);
  if (auto* blob = o.if_contains("blob")) {
    if (!blob->is_string()) throw HubError(400, "Неверная запись");
    r.blob = std::string(blob->as_string());
  }
  if (auto* updated = o.if_contains("updated")) {
    if (auto whole = wholeNumber(*updated)) {
      r.updated = *whole;
    } else if (updated->is_double() && std::isfinite(updated->as_double()) &&
               std::abs(updated->as_double()) < 9.2e18) {
      r.updated = static_cast<std::int64_t>(std::trunc(updated->as_double()));
    } else {
      throw HubError(400, "Неверная запись");
    }
  }
  if (auto* deleted = o.if_contains("deleted")) {
    if (!deleted->is_bool()) throw HubError(400, "Неверная запись");
    r.deleted = deleted->as_bool();
  }
  return r;
}

}  // namespace

Service::Service(Store& store, const Clock& clock, ServiceLimits limits)
    : store_(store),
      clock_(clock),
      limits_(std::move(limits)),
      pairFailures_(store.attempts() ? *store.attempts() : ownAttempts_, "login+address", clock,
                    limits_.failuresPerLoginAndAddress, limits_.failureWindowSeconds),
      addressFailures_(store.attempts() ? *store.attempts() : ownAttempts_, "address", clock,
                       limits_.failuresPerAddress, limits_.failureWindowSeconds),
      loginFailures_(store.attempts() ? *store.attempts() : ownAttempts_, "login", clock,
                     limits_.failuresPerLogin, limits_.failureWindowSeconds) {
  if (!limits_.wait) {
    limits_.wait = [](double seconds) {
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
  }
}

void Service::slowDown(const std::string& login) {
  if (loginFailures_.reached(login)) limits_.wait(limits_.slowSignInSeconds);
}

std::int64_t Service::nowMs() const {
  return static_cast<std::int64_t>(std::floor(clock_.now() * 1000.0));
}

json::object Service::grant(const Account& account, std::string_view device) {
  const std::string token = newToken();
  store_.addToken(sha256Hex(token), account.id, device, nowMs());
  return json::object{{"token", token}, {"email", account.login}};
}

json::object Service::registerAccount(std::string_view body, const std::string& address) {
  const json::object o = bodyObject(body);
  Account account;
  account.login = loginOf(o);
  const std::string key = authKeyOf(o);
  // No invitation at all is a wrong one, so the user hears about the key, not about a request.
  const std::string invite = normalInvite(stringMember(o, "invite").value_or(""));
  // The attempt is counted before any work and given back only when it succeeds, so that
  // requests sent all at once cannot pass the check together.
  if (!addressFailures_.reserve(address)) throw HubError(429, kTooMany);
  if (invite.empty()) throw HubError(403, kBadInvite);
  account.salt = secureRandomBytes(16);
  account.iterations = limits_.keyIterations;
  account.hash = keyHash(key, account.salt, account.iterations);
  switch (store_.createAccount(account, sha256Hex(invite), nowMs())) {
    case Registration::kBadInvite:
      throw HubError(403, kBadInvite);
    case Registration::kTaken:
      // Counted too: otherwise one valid invitation would let anyone find out without limit
      // which logins exist, each try costing the hub a slow hash.
      throw HubError(409, "Такой логин уже занят");
    case Registration::kCreated:
      break;
  }
  addressFailures_.release(address);
  return grant(account, deviceName(o));
}

json::object Service::login(std::string_view body, const std::string& address) {
  const json::object o = bodyObject(body);
  const std::string login = loginOf(o);
  const std::string key = authKeyOf(o);
  // Refused before the key is even looked at, so a blocked guesser learns nothing more. Both
  // counts take their place before the slow hash and give it back on success, so that guesses
  // sent all at once cannot pass the check together.
  const std::string pair = login + '\n' + address;
  if (!addressFailures_.reserve(address)) throw HubError(429, kTooMany);
  if (!pairFailures_.reserve(pair)) {
    addressFailures_.release(address);
    throw HubError(429, kTooMany);
  }
  // Guesses at one login from many addresses are slowed, never refused: the owner, from an
  // address of their own, still gets in with the right key.
  slowDown(login);
  const auto account = store_.findAccount(login);
  bool ok = false;
  if (account) {
    ok = sameBytes(keyHash(key, account->salt, account->iterations), account->hash);
  } else {
    // The same work for a login that does not exist, so that timing does not tell which
    // logins do.
    keyHash(key, Bytes(16), limits_.keyIterations);
  }
  if (!ok) {
    loginFailures_.fail(login);
    throw HubError(401, "Неверный логин или пароль");
  }
  addressFailures_.release(address);
  pairFailures_.clear(pair);
  return grant(*account, deviceName(o));
}

json::object Service::redeem(std::string_view body, const std::string& address) {
  const json::object o = bodyObject(body);
  const std::string code = normalCode(requiredText(o, "code"));
  if (!addressFailures_.reserve(address)) throw HubError(429, kTooMany);
  const auto taken = store_.takeCode(sha256Hex(code));
  if (!taken || taken->expires <= nowMs()) throw HubError(401, "Код не подошёл или устарел");
  addressFailures_.release(address);
  Account account;
  account.id = taken->account;
  account.login = taken->login;
  return grant(account, deviceName(o));
}

bool Service::databaseAnswers() {
  try {
    store_.check();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

Account Service::signedIn(std::string_view token) {
  if (token.empty()) throw HubError(401, kSignInAgain);
  auto account = store_.tokenAccount(sha256Hex(token));
  if (!account) throw HubError(401, kSignInAgain);
  return *account;
}

json::object Service::logout(std::string_view token) {
  if (token.empty() || !store_.removeToken(sha256Hex(token))) throw HubError(401, kSignInAgain);
  return {};
}

json::object Service::pull(std::string_view token, std::string_view coll,
                           std::optional<std::string_view> since,
                           std::optional<std::string_view> limit) {
  std::int64_t from = 0;
  std::int64_t page = kPageSize;
  // A malformed request is refused once its token has been checked: one without a valid token
  // is told to sign in again, whatever else is wrong with it.
  if (!validCollection(coll) || !readInteger(since, from) || !readInteger(limit, page)) {
    signedIn(token);
    checkCollection(coll);
    throw HubError(400, kBadRequest);
  }
  from = std::max<std::int64_t>(from, 0);
  page = std::clamp<std::int64_t>(page, 1, kPageSize);
  // The app looks for the vault header only among the first page from position 0. Re-pushed,
  // the header would sit at its newest seq, beyond that page once a vault holds more records
  // than a page, and the app would then take it for missing and upload its own over it. So a
  // page from 0 begins with the header; it comes again at its own place in a later page, which
  // the app skips like every header it meets while merging.
  //
  // One record more than the page tells whether another page follows; with the header, whose
  // place in the page it takes, the one more makes up for the header left out below.
  const std::size_t asked = static_cast<std::size_t>(page) + 1;
  json::array items;
  items.reserve(asked);
  std::optional<Record> header;
  if (from == 0 && page > 1) {
    // The header is read before the records: read after them, a header re-pushed meanwhile
    // would move the last page's cursor past records pushed just before it.
    const Account account = signedIn(token);
    header = store_.record(account.id, coll, kHeaderId);
    for (Record& r : store_.records(account.id, coll, from, asked)) {
      if (header && r.id == kHeaderId) continue;  // it leads the page, below
      items.push_back(itemOf(std::move(r)));
    }
  } else {
    // Every later page: the token and the records in one look-up, each record made into its
    // item while the next is still on its way.
    if (token.empty()) throw HubError(401, kSignInAgain);
    const bool found =
        store_.tokenRecords(sha256Hex(token), coll, from, asked,
                            [&items](Record&& r) { items.push_back(itemOf(std::move(r))); });
    if (!found) throw HubError(401, kSignInAgain);
  }
  const std::size_t wanted = static_cast<std::size_t>(page) - (header ? 1 : 0);
  const bool more = items.size() > wanted;
  if (more) items.resize(wanted);
  std::int64_t cursor = items.empty() ? from : items.back().as_object().at("seq").as_int64();
  if (header) {
    // On the last page everything above `from` has been sent, the header included.
    if (!more) cursor = std::max(cursor, header->seq);
    items.insert(items.begin(), itemOf(std::move(*header)));
  }
  return json::object{{"items", std::move(items)}, {"cursor", cursor}, {"more", more}};
}

json::object Service::push(std::string_view token, std::string_view coll, std::string_view body) {
  const Account account = signedIn(token);
  checkCollection(coll);
  const json::object o = bodyObject(body);
  const json::value* items = o.if_contains("items");
  if (items == nullptr || !items->is_array()) throw HubError(400, "В запросе нет поля items");
  if (items->as_array().size() > limits_.recordsPerPush) {
    throw HubError(413, "Слишком много записей в одном запросе: не больше " +
                            std::to_string(limits_.recordsPerPush));
  }
  std::vector<Record> records;
  records.reserve(items->as_array().size());
  std::int64_t pushedBytes = 0;
  for (const json::value& v : items->as_array()) {
    records.push_back(pushedRecord(v));
    if (records.back().blob.size() > limits_.bytesPerRecord) {
      throw HubError(413, "Запись слишком велика для сервера: не больше " +
                              std::to_string(limits_.bytesPerRecord / 1024) + " КБ");
    }
    pushedBytes += static_cast<std::int64_t>(records.back().blob.size());
  }
  // The pusher's position is optional (older apps leave it out); anything else than a whole
  // number there is ignored rather than refused, as it only saves the pusher a download.
  std::optional<std::int64_t> since;
  if (const json::value* position = o.if_contains("since")) since = wholeNumber(*position);
  // Counted as if every pushed record were new: near the limit an account may be refused a
  // little early, never let past it by much (pushes running at once each see the count before
  // the others store).
  if (store_.recordCount(account.id) + static_cast<std::int64_t>(records.size()) >
      limits_.recordsPerAccount) {
    throw HubError(413, "Учётная запись заполнена: на сервере не больше " +
                            std::to_string(limits_.recordsPerAccount) + " записей");
  }
  // The same way for bytes: as if no pushed record replaced one held.
  if (store_.recordBytes(account.id) + pushedBytes > limits_.bytesPerAccount) {
    throw HubError(413, "Учётная запись заполнена: место для записей на сервере кончилось");
  }
  const PutResult put = store_.putRecords(account.id, coll, records, since);
  // A record that lost to a later version gets no result: the pushing app keeps it as changed,
  // and its next pull brings the later version, which replaces it.
  json::array results;
  results.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (put.seqs[i]) results.push_back(json::object{{"id", records[i].id}, {"seq", *put.seqs[i]}});
  }
  json::object answer{{"results", std::move(results)}};
  if (put.cursor) answer["cursor"] = *put.cursor;
  return answer;
}

std::string Service::createInvite() {
  const std::string invite = newInvite();
  store_.addInvite(sha256Hex(invite), nowMs());
  return invite;
}

std::string Service::createCode(std::string_view login) {
  const auto account = store_.findAccount(toLower(login));
  if (!account) throw HubError(404, "Нет такой учётной записи");
  const std::string code = newCode();
  const auto lifetime = static_cast<std::int64_t>(limits_.codeLifetimeSeconds * 1000.0);
  store_.addCode(account->id, sha256Hex(normalCode(code)), nowMs() + lifetime);
  return code;
}

}  // namespace tainik

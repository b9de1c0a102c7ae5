#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/loop.hpp"
#include "browser/clients.hpp"
#include "browser/site.hpp"
#include "browser/socket_path.hpp"
#include "platform/local_server.hpp"
#include "vault/vault.hpp"

namespace tainik {

// The app's side of the browser extension's protocol (docs/browser-protocol.md): the envelope
// and its NaCl boxes, the actions, the browsers allowed (kept sealed in the vault), which logins
// a page may see, and the questions the user answers in the window. Owned by the engine; lives
// on the loop, as every handler of the socket runs there. Nothing in a frame is trusted: a frame
// that is not the protocol gets its error or closes its connection, and nothing else changes.
class BrowserServer {
 public:
  // What only the engine can do.
  struct Hooks {
    // Saves an item as the user's own edit would (the vault, auto-lock activity, sync); returns
    // its id, throws the refusal.
    std::function<std::string(Item)> save;
    std::function<void()> lock;
    // The snapshot's `browser` member changed.
    std::function<void()> changed;
    // Brings the window forward: a question waits there.
    std::function<void()> present;
  };

  BrowserServer(Loop& loop, Vault& vault, LocalServer& socket, Hooks hooks);
  BrowserServer(const BrowserServer&) = delete;
  BrowserServer& operator=(const BrowserServer&) = delete;
  ~BrowserServer();

  // Starts or stops serving; enable() throws the socket's refusal.
  void enable(const std::filesystem::path& socket);
  void disable();
  bool enabled() const { return socket_.listening(); }

  // {"enabled", "requests": [{id, kind, client, site, item}], "clients": [{id, name, added,
  // used}]}; the browsers are listed only while the vault is unlocked, as they are sealed in it.
  json::object snapshot() const;
  // The user's answer to a request. `name` names a browser allowed to associate; `remember`
  // keeps an access answer in the item. Throws "Запрос уже закрыт" for a request that is gone.
  void answer(std::string_view request, bool allow, std::string_view name, bool remember);
  // Forgets an allowed browser (by BrowserClient::id): it gets nothing more until allowed again.
  void forget(std::string_view client);
  // Called whenever the engine's state may have changed: when the vault has locked or unlocked,
  // tells the browsers, and refuses what was waiting.
  void noticeLockState();

  static constexpr const char* kVersion = "2.7.6";
  static constexpr std::size_t kMaxConnections = 32;

 private:
  struct Session;
  struct Request;
  struct Fill;
  struct Envelope {
    std::string action;
    std::optional<std::string> nonce;  // the incremented nonce, base64, once the request's reads
    std::optional<std::string> requestId;
  };
  using ConnectionId = LocalServer::ConnectionId;

  void opened(ConnectionId id);
  void received(ConnectionId id, std::string_view bytes);
  void closed(ConnectionId id);
  void frame(ConnectionId id, std::string_view body);
  void dispatch(ConnectionId id, Session& s, const Envelope& e, const json::object& message,
                const json::object& outer);

  // Answers.
  void error(ConnectionId id, const Envelope& e, int code);
  void reply(ConnectionId id, const Envelope& e, json::object inner);
  void sendFrame(ConnectionId id, std::string_view body);
  void signal(std::string_view action);

  // Actions (browser_actions.cpp).
  void databaseHash(ConnectionId id, const Envelope& e, const json::object& outer);
  void associate(ConnectionId id, Session& s, const Envelope& e, const json::object& m);
  void testAssociate(ConnectionId id, Session& s, const Envelope& e, const json::object& m);
  void getLogins(ConnectionId id, Session& s, const Envelope& e, const json::object& m);
  void setLogin(ConnectionId id, Session& s, const Envelope& e, const json::object& m);
  void getTotp(ConnectionId id, Session& s, const Envelope& e, const json::object& m);
  void databaseGroups(ConnectionId id, const Envelope& e);
  void createGroup(ConnectionId id, const Envelope& e, const json::object& m);

  // The browsers allowed, read from the vault (made on first use); throws while locked.
  BrowserRecord record();
  void keep(const BrowserRecord& record);
  // The client a session proved to be, if it still is one.
  const BrowserClient* provenClient(const Session& s, const BrowserRecord& record) const;
  void noteUse(BrowserRecord& record, std::string_view name);

  // Logins and access. The index is brought up to date on the loop when few items changed since
  // it was made; made afresh (after an unlock) it is made on a worker, and the get-logins
  // requests that came meanwhile wait for it. False while it is being made.
  bool indexReady();
  void buildIndex();
  enum class Access { allowed, denied, ask };
  Access access(const Item& item, std::string_view itemId, const std::string& site) const;
  void finishFill(Fill& fill);
  void sendLogins(ConnectionId id, Session& s, const Envelope& e,
                  const std::vector<std::string>& ids);
  std::optional<std::string> totpOf(const Item& login) const;
  std::vector<std::string> folders() const;
  std::string newRequestId();

  Loop& loop_;
  Vault& vault_;
  LocalServer& socket_;
  Hooks hooks_;
  // Shared so that a session a frame closes outlives the reading of that frame.
  std::map<ConnectionId, std::shared_ptr<Session>> sessions_;
  std::vector<std::unique_ptr<Request>> requests_;  // in the order they came
  std::vector<std::unique_ptr<Fill>> fills_;
  std::uint64_t nextRequest_ = 1;
  bool locked_ = true;
  // Access allowed or refused for (site, item) without "Запомнить": until the vault locks.
  std::set<std::pair<std::string, std::string>> allowedNow_;
  std::set<std::pair<std::string, std::string>> deniedNow_;
  // Folders made by create-new-group that no item is in yet.
  std::set<std::string> newFolders_;
  SiteIndex index_;
  std::optional<std::uint64_t> indexRevision_;
  bool indexing_ = false;
  std::uint64_t indexGeneration_ = 0;  // moves at every lock: a worker's index then is stale
  struct Waiting {
    ConnectionId connection;
    Envelope envelope;
    json::object message;
  };
  std::vector<Waiting> waitingForIndex_;
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace tainik

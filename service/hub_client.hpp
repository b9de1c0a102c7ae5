#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/secret_string.hpp"
#include "net/transfer.hpp"
#include "vault/records.hpp"

namespace tainik {

// What a sign-in request answers; either text is empty when the answer lacks it.
struct SignIn {
  std::string token;
  std::string email;
};

struct PullPage {
  std::vector<RemoteItem> items;
  std::int64_t cursor = 0;
  bool more = false;
};

// What a push answers: a result for each record the service stored (a record that lost to a
// later version there has none), and, when the request told the service our position, the
// position we may move to because nothing but our own records lies before it.
struct PushAnswer {
  std::vector<Pushed> results;
  std::optional<std::int64_t> cursor;

  bool operator==(const PushAnswer&) const = default;
};

// An open connection to the service kept between requests that follow one another, such as the
// requests of one sync run: one TLS handshake for the whole run instead of one per request. Its
// requests may run on different threads, but never two at once. Only the client that opened it
// may use it (it holds that client's pin check).
class HubConnection {
 public:
  HubConnection();
  ~HubConnection();
  HubConnection(const HubConnection&) = delete;
  HubConnection& operator=(const HubConnection&) = delete;

 private:
  friend class HubClient;
  net::Connection connection_;
};

// The one way to the account service: HTTPS through libcurl with a pinned leaf certificate, a
// bearer token, a 30-second time-out, and every failure turned into one Russian message.
//
// With a pin, a connection is accepted exactly when the SHA-256 of the server's leaf certificate
// (DER) written as lower-case hex equals the pin; nothing else about the chain or the host name
// counts, so a self-signed service works. Without a pin the system's trust store decides
// (SSL_CERT_FILE, when set, replaces it). Nothing is cached or stored between requests.
//
// The requests block: run them on a worker, never on the loop. A client may be used from several
// workers at once; it is immutable but for `token`, which is set before the client is shared.
class HubClient {
 public:
  HubClient(std::string url, std::string fingerprint, std::string token = "");

  // Sends a JSON request and returns the answer's top-level object (empty when the body is not a
  // JSON object). Throws VaultError with the user's message on any failure.
  json::object call(const std::string& method, const std::string& path,
                    const std::optional<json::object>& body = std::nullopt,
                    HubConnection* connection = nullptr) const;
  // The same with the body written already, for bodies that carry a secret.
  json::object call(const std::string& method, const std::string& path, const SecretString& body,
                    HubConnection* connection = nullptr) const;
  // Downloads raw bytes; never throws. Status 0 and no bytes when no answer came.
  std::pair<long, std::string> data(const std::string& method, const std::string& path) const;

  // Account requests. register and login derive the authentication key first (200000 rounds).
  // `register` is a C++ keyword, hence registerAccount.
  SignIn registerAccount(const std::string& login, std::string_view password,
                         const std::string& invite, const std::string& device) const;
  SignIn login(const std::string& login, std::string_view password,
               const std::string& device) const;
  SignIn redeem(const std::string& code, const std::string& device) const;

  // Records changed after `since` in a collection, `limit` (at most 500) at most; with `only`,
  // just that id among them. Answers are read leniently: what is missing or mistyped takes its
  // default.
  static constexpr int kPageLimit = 500;
  PullPage pull(const std::string& coll, std::int64_t since,
                const std::optional<std::string>& only = std::nullopt, int limit = kPageLimit,
                HubConnection* connection = nullptr) const;
  // Uploads records; the answer holds the sequence number the service gave each one it stored.
  // With `since` (our position in the collection) the service may also answer a new position.
  PushAnswer push(const std::string& coll, json::array items,
                  std::optional<std::int64_t> since = std::nullopt,
                  HubConnection* connection = nullptr) const;

  const std::string& base() const { return base_; }
  const std::string& pin() const { return pin_; }
  std::string token;

 private:
  struct Answer {
    bool connected = false;
    long status = 0;
    std::string body;
  };
  Answer send(const std::string& method, const std::string& path,
              std::optional<std::string_view> jsonBody, HubConnection* connection) const;
  // The answer's top-level object, or VaultError with the user's message.
  static json::object objectOf(const std::string& path, const Answer& answer);

  std::string base_;
  std::string pin_;  // lower-cased, otherwise as given
};

// SHA-256 of DER bytes as lower-case hex: how pins are written.
std::string certificatePin(const std::string& der);

}  // namespace tainik

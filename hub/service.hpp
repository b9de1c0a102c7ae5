#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/loop.hpp"
#include "hub/rate_limiter.hpp"
#include "hub/store.hpp"

namespace tainik {

struct ServiceLimits {
  // Rounds of PBKDF2 over the client's authentication key. Tests lower it; it only applies to
  // accounts created afterwards, since each account keeps its own count.
  std::uint32_t keyIterations = 100000;
  // Failed sign-ins refused beyond these counts within the window: per login from one address,
  // and per address whatever it tries (logins, invitations, codes, taken logins).
  int failuresPerLoginAndAddress = 10;
  int failuresPerAddress = 30;
  // Failures of one login from all addresses together only slow its sign-ins down, by
  // `slowSignInSeconds` each: refusing them would let any stranger lock the owner out.
  int failuresPerLogin = 10;
  double slowSignInSeconds = 2;
  double failureWindowSeconds = 15 * 60;
  double codeLifetimeSeconds = 10 * 60;
  // The app pushes at most 100 records at once; a bounded push keeps one account's write from
  // holding the database, which all accounts share, for long.
  std::size_t recordsPerPush = 1000;
  std::int64_t recordsPerAccount = 1'000'000;
  // A sealed record's blob at most: an item of about 120 KB. With it, the app's pushes of 100
  // records always fit in a request (16 MiB), so no record can hold up the others.
  std::size_t bytesPerRecord = 160 * 1024;
  // The blobs one account may hold in all: thousands of times a large vault, and a bound on
  // what one signed-in device can make the hub's disk hold.
  std::int64_t bytesPerAccount = std::int64_t{512} * 1024 * 1024;
  // How a slowed sign-in waits; tests replace it to see the wait without taking it.
  std::function<void(double seconds)> wait;
};

// The hub's logic, free of HTTP: each request operation takes the parts of a request that
// matter (body text, bearer token, client address, query values) and returns the JSON object to
// answer with status 200, or throws HubError with the status and message to refuse with.
// Storage failures pass through as other exceptions. Safe to call from many threads at once:
// the store serialises itself and the rate limiters lock their own tables. Failed sign-ins are
// counted where the store says (`Store::attempts`), so hubs sharing a database share the limits.
class Service {
 public:
  Service(Store& store, const Clock& clock, ServiceLimits limits = {});

  json::object registerAccount(std::string_view body, const std::string& address);
  json::object login(std::string_view body, const std::string& address);
  json::object redeem(std::string_view body, const std::string& address);
  json::object logout(std::string_view token);

  // `since` and `limit` are the query values as sent, absent when not given.
  json::object pull(std::string_view token, std::string_view coll,
                    std::optional<std::string_view> since, std::optional<std::string_view> limit);
  json::object push(std::string_view token, std::string_view coll, std::string_view body);

  // For the command line: a new invitation, and a new sign-in code for an existing account
  // (HubError 404 when there is none). Both are returned once and stored only as hashes.
  std::string createInvite();
  std::string createCode(std::string_view login);

  // Whether the database answers, for health checks.
  bool databaseAnswers();

  // The account a bearer token stands for (id and login), for requests that other parts of the
  // hub answer; HubError 401 when there is none.
  Account signedIn(std::string_view token);

 private:
  json::object grant(const Account& account, std::string_view device);
  std::int64_t nowMs() const;

  Store& store_;
  const Clock& clock_;
  ServiceLimits limits_;
  void slowDown(const std::string& login);

  // Failed sign-ins are counted in the store's shared log when it has one, else here.
  MemoryAttemptLog ownAttempts_;
  RateLimiter pairFailures_;
  RateLimiter addressFailures_;
  RateLimiter loginFailures_;
};

}  // namespace tainik

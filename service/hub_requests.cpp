/*
 * Builds the body or address of each account and record request, sends it through HubClient::call
 * and hands the answer to the matching reader. A failure leaves call as an exception, so the
 * readers see only successful answers.
 */
#include "base/secure.hpp"
#include "base/unicode.hpp"
#include "service/auth_key.hpp"
#include "service/hub_answers.hpp"
#include "service/hub_client.hpp"

namespace tainik {

SignIn HubClient::registerAccount(const std::string& login, std::string_view password,
                                  const std::string& invite, const std::string& device) const {
  json::object body;
  // Lower-cased here for the service; authKey gets the login as typed because it ignores letter
  // case itself.
  body["login"] = toLower(login);
  std::string key = Crypto::authKey(login, password);
  body["password"] = key;
  // The body has its own copy by now, so the wipe must stay after the assignment.
  wipe(key);
  body["invite"] = invite;
  body["device"] = device;
  return readSignIn(call("POST", "/v1/auth/register", body));
}

SignIn HubClient::login(const std::string& login, std::string_view password,
                        const std::string& device) const {
  json::object body;
  body["login"] = toLower(login);
  std::string key = Crypto::authKey(login, password);
  body["password"] = key;
  wipe(key);
  body["device"] = device;
  return readSignIn(call("POST", "/v1/auth/login", body));
}

SignIn HubClient::redeem(const std::string& code, const std::string& device) const {
  json::object body;
  body["code"] = code;
  body["device"] = device;
  return readSignIn(call("POST", "/v1/auth/redeem", body));
}

PullPage HubClient::pull(const std::string& coll, std::int64_t since,
                         const std::optional<std::string>& only, int limit,
                         HubConnection* connection) const {
  const std::string path =
      "/v1/sync/" + coll + "?since=" + std::to_string(since) + "&limit=" + std::to_string(limit);
  PullPage page = readPullPage(call("GET", path, std::nullopt, connection), since);
  // The filter runs on the page already received, so the result can be empty while `more` is true.
  if (only) std::erase_if(page.items, [&](const RemoteItem& item) { return item.id != *only; });
  return page;
}

PushAnswer HubClient::push(const std::string& coll, json::array items,
                           std::optional<std::int64_t> since, HubConnection* connection) const {
  json::object body;
  body["items"] = std::move(items);
  // The member is left out, not sent as null, when no position is given.
  if (since) body["since"] = *since;
  return readPushAnswer(call("POST", "/v1/sync/" + coll, body, connection));
}

}  // namespace tainik

/*
 * Builds the account and record requests: each method puts together a path and a body, passes them
 * to call, and hands the returned object to a reader that makes the typed result. A failed request
 * leaves call as an exception, so the readers only see answers to requests that succeeded.
 */
#include <initializer_list>
#include <string_view>
#include <utility>

#include "base/json.hpp"
#include "base/secret_string.hpp"
#include "base/unicode.hpp"
#include "service/auth_key.hpp"
#include "service/hub_answers.hpp"
#include "service/hub_client.hpp"

namespace tainik {
namespace {

// A sign-in carries the authentication key, which is the account's password as far as the hub
// is concerned. Its body is written straight into wiped memory: a JSON tree would free its
// strings without a wipe.
SecretString signInBody(
    std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  SecretString body = "{";
  for (const auto& [name, value] : fields) {
    // The body starts as the lone brace, so a size above 1 means a field is already written and
    // the next one needs a comma.
    if (body.size() > 1) body.push_back(',');
    appendJsonString(body, name);
    body.push_back(':');
    appendJsonString(body, value);
  }
  body.push_back('}');
  return body;
}

}  // namespace

SignIn HubClient::registerAccount(const std::string& login, std::string_view password,
                                  const std::string& invite, const std::string& device) const {
  // Must be derived exactly as in login, or the account would be registered with a key that no
  // later sign-in produces.
  const SecretString key = Crypto::authKey(login, password);
  // The fields are views, also into the temporary from toLower; it lives until the whole statement
  // ends, after signInBody has copied it.
  return readSignIn(call(
      "POST", "/v1/auth/register",
      signInBody(
          {{"login", toLower(login)}, {"password", key}, {"invite", invite}, {"device", device}})));
}

SignIn HubClient::login(const std::string& login, std::string_view password,
                        const std::string& device) const {
  const SecretString key = Crypto::authKey(login, password);
  return readSignIn(
      call("POST", "/v1/auth/login",
           signInBody({{"login", toLower(login)}, {"password", key}, {"device", device}})));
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
  // The filter runs after the download, so cursor and more still describe the whole page: no items
  // together with more set does not prove that the record is absent.
  if (only) std::erase_if(page.items, [&](const RemoteItem& item) { return item.id != *only; });
  return page;
}

PushAnswer HubClient::push(const std::string& coll, json::array items,
                           std::optional<std::int64_t> since, HubConnection* connection) const {
  json::object body;
  body["items"] = std::move(items);
  // Tests presence, not value: position 0 is sent too.
  if (since) body["since"] = *since;
  return readPushAnswer(call("POST", "/v1/sync/" + coll, body, connection));
}

}  // namespace tainik

#include "service/hub_client.hpp"

#include <cstdlib>

#include "base/secure.hpp"
#include "base/vault_error.hpp"
#include "service/hub_status.hpp"

namespace tainik {
namespace {

constexpr long kTimeoutSeconds = 30;

}  // namespace

std::string certificatePin(const std::string& der) { return net::certificatePin(der); }

HubClient::HubClient(std::string url, std::string fingerprint, std::string token)
    : token(std::move(token)), base_(std::move(url)) {
  // Only the letter case of the pin is normalised: a pin with colons never matches.
  pin_.reserve(fingerprint.size());
  for (char c : fingerprint) pin_.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
}

HubConnection::HubConnection() = default;
HubConnection::~HubConnection() = default;

HubClient::Answer HubClient::send(const std::string& method, const std::string& path,
                                  std::optional<std::string_view> jsonBody,
                                  HubConnection* connection) const {
  net::Request request;
  request.url = base_ + path;
  request.method = method;
  request.body = jsonBody;
  request.totalSeconds = kTimeoutSeconds;
  // A kept connection was checked against this client's pin when it was opened.
  request.pin = pin_;
  // As OpenSSL's own tools do, SSL_CERT_FILE replaces the system's trust store.
  if (const char* file = std::getenv("SSL_CERT_FILE");
      pin_.empty() && file != nullptr && *file != '\0') {
    request.caFile = file;
  }
  if (!token.empty()) request.headers.push_back("Authorization: Bearer " + token);
  if (method != "GET") {
    // libcurl would announce a form body otherwise.
    request.headers.emplace_back(jsonBody ? "Content-Type: application/json" : "Content-Type:");
  }
  // "Expect: 100-continue" only adds a round trip with a server that does not ask for it.
  request.headers.emplace_back("Expect:");

  net::Response response =
      net::perform(request, connection != nullptr ? &connection->connection_ : nullptr);
  if (!token.empty()) wipe(request.headers.front());
  Answer answer;
  answer.connected = response.answered;
  answer.status = response.status;
  answer.body = std::move(response.body);
  return answer;
}

json::object HubClient::call(const std::string& method, const std::string& path,
                             const std::optional<json::object>& body,
                             HubConnection* connection) const {
  if (!body) return objectOf(path, send(method, path, std::nullopt, connection));
  std::string text = json::serialize(*body);
  const Answer answer = send(method, path, text, connection);
  wipe(text);
  return objectOf(path, answer);
}

json::object HubClient::call(const std::string& method, const std::string& path,
                             const SecretString& body, HubConnection* connection) const {
  return objectOf(path, send(method, path, std::string_view(body), connection));
}

json::object HubClient::objectOf(const std::string& path, const Answer& answer) {
  if (!answer.connected) throw VaultError(kNoConnection);
  json::object object;
  // An answer with a number JSON cannot write back is read as no answer at all.
  auto parsed = parseJson(answer.body);
  if (parsed && parsed->is_object() && isFiniteJson(*parsed)) {
    object = std::move(parsed->get_object());
  }
  if (auto failure = hubFailure(answer.status, path, object)) throw VaultError(*failure);
  return object;
}

std::pair<long, std::string> HubClient::data(const std::string& method,
                                             const std::string& path) const {
  Answer answer = send(method, path, std::nullopt, nullptr);
  if (!answer.connected) return {0, ""};
  return {answer.status, std::move(answer.body)};
}

}  // namespace tainik

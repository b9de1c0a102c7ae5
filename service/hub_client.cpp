#include "service/hub_client.hpp"

#include <curl/curl.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>

#include "base/bytes.hpp"
#include "base/secure.hpp"
#include "base/vault_error.hpp"
#include "service/hub_status.hpp"

namespace tainik {
namespace {

constexpr long kTimeoutSeconds = 30;

// libcurl's global set-up is not thread-safe; a function-local static runs it exactly once.
void initCurl() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Replaces OpenSSL's whole chain verification: the leaf's digest alone decides.
int verifyPin(X509_STORE_CTX* store, void* pin) {
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (leaf == nullptr) return 0;
  unsigned char* der = nullptr;
  const int length = i2d_X509(leaf, &der);
  if (length <= 0) return 0;
  const std::string digest = certificatePin(std::string(reinterpret_cast<char*>(der), length));
  OPENSSL_free(der);
  return digest == *static_cast<const std::string*>(pin) ? 1 : 0;
}

CURLcode installPinCheck(CURL*, void* sslContext, void* pin) {
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), verifyPin, pin);
  return CURLE_OK;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::string certificatePin(const std::string& der) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest);
  return hexEncode(digest);
}

HubClient::HubClient(std::string url, std::string fingerprint, std::string token)
    : token(std::move(token)), base_(std::move(url)) {
  // Only the letter case of the pin is normalised: a pin with colons never matches.
  pin_.reserve(fingerprint.size());
  for (char c : fingerprint) pin_.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
}

HubConnection::HubConnection() {
  initCurl();
  curl_ = curl_easy_init();
}

HubConnection::~HubConnection() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

HubClient::Answer HubClient::send(const std::string& method, const std::string& path,
                                  const std::string* jsonBody, HubConnection* connection) const {
  initCurl();
  Answer answer;
  // A kept connection starts from default options each time but keeps its live connection,
  // which was checked against this client's pin when it was opened.
  std::unique_ptr<CURL, CurlFree> own;
  CURL* c = nullptr;
  if (connection != nullptr && connection->curl_ != nullptr) {
    c = static_cast<CURL*>(connection->curl_);
    curl_easy_reset(c);
  } else {
    own.reset(curl_easy_init());
    c = own.get();
  }
  if (c == nullptr) return answer;
  const std::string url = base_ + path;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // The token and every secret travel over TLS only.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  if (!pin_.empty()) {
    // The pin replaces chain and host checks; no trust store is needed at all.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, installPinCheck);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &pin_);
    curl_easy_setopt(c, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  } else {
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // As OpenSSL's own tools do, SSL_CERT_FILE replaces the system's trust store.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
      curl_easy_setopt(c, CURLOPT_CAINFO, file);
    }
  }

  curl_slist* headers = nullptr;
  std::string authorization;
  if (!token.empty()) {
    authorization = "Authorization: Bearer " + token;
    headers = curl_slist_append(headers, authorization.c_str());
  }
  if (method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "POST") curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, jsonBody != nullptr ? jsonBody->c_str() : "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, jsonBody != nullptr ? long(jsonBody->size()) : 0L);
    // libcurl would announce a form body otherwise.
    headers = curl_slist_append(
        headers, jsonBody != nullptr ? "Content-Type: application/json" : "Content-Type:");
  }
  // "Expect: 100-continue" only adds a round trip with a server that does not ask for it.
  headers = curl_slist_append(headers, "Expect:");
  std::unique_ptr<curl_slist, CurlFree> headerList(headers);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

  const CURLcode result = curl_easy_perform(c);
  if (!authorization.empty()) wipe(authorization);
  if (result != CURLE_OK) {
    answer.body.clear();
    return answer;
  }
  answer.connected = true;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

json::object HubClient::call(const std::string& method, const std::string& path,
                             const std::optional<json::object>& body,
                             HubConnection* connection) const {
  std::string text;
  if (body) text = json::serialize(*body);
  Answer answer = send(method, path, body ? &text : nullptr, connection);
  if (body) wipe(text);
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
  Answer answer = send(method, path, nullptr, nullptr);
  if (!answer.connected) return {0, ""};
  return {answer.status, std::move(answer.body)};
}

}  // namespace tainik

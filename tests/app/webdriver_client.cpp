/*
 * Sends each WebDriver command as one blocking HTTP exchange and hands back the "value" member of
 * the JSON reply. The public calls build a URL and go through request, which leaves the reason in
 * lastError_ when the transfer, the reply's shape or its HTTP status is wrong. startSession has to
 * succeed before get, post or execute, because they put session_ into the URL; endSession clears
 * it.
 */
#include "tests/app/webdriver_client.hpp"

#include <curl/curl.h>

namespace tainik::testkit {
namespace {

// Long enough for a session to start on a busy two-core machine; short enough that a stuck
// driver fails the test instead of hanging it.
constexpr long kRequestSeconds = 25;

// curl may call this several times for one reply, with data that has no terminating zero.
// Returning fewer bytes than it was given would abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

std::optional<json::value> WebDriverClient::request(const char* method, const std::string& url,
                                                    const std::string* body) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::nullopt;
  std::string answer;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kRequestSeconds);
  // Keeps a proxy named in the environment from being asked for the loopback address.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  // curl keeps only the pointer, so the body, like the header list, has to live until the transfer
  // is over.
  if (body != nullptr) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) {
    lastError_ = std::string(method) + " " + url + ": " + curl_easy_strerror(code);
    return std::nullopt;
  }
  auto doc = parseJson(answer);
  // Shape comes before status: a WebDriver error is also an object with "value", so it passes here
  // and is reported by the status check with the driver's text.
  if (!doc || !doc->is_object() || !doc->as_object().contains("value")) {
    lastError_ = std::string(method) + " " + url + ": not a WebDriver answer: " + answer;
    return std::nullopt;
  }
  if (status != 200) {
    lastError_ = std::string(method) + " " + url + ": " + answer;
    return std::nullopt;
  }
  return doc->as_object()["value"];
}

bool WebDriverClient::ready() {
  const auto value =
      request("GET", "http://127.0.0.1:" + std::to_string(port_) + "/status", nullptr);
  if (!value || !value->is_object()) return false;
  const json::value* r = value->as_object().if_contains("ready");
  return r != nullptr && r->is_bool() && r->as_bool();
}

bool WebDriverClient::startSession(const json::object& capabilities) {
  const std::string body =
      compact(json::object{{"capabilities", json::object{{"alwaysMatch", capabilities}}}});
  const auto value =
      request("POST", "http://127.0.0.1:" + std::to_string(port_) + "/session", &body);
  if (!value || !value->is_object()) return false;
  const auto id = stringMember(value->as_object(), "sessionId");
  if (!id) return false;
  session_ = *id;
  return true;
}

void WebDriverClient::endSession() {
  if (session_.empty()) return;
  // The id is forgotten even if the DELETE fails, so a second call does nothing.
  request("DELETE", "http://127.0.0.1:" + std::to_string(port_) + "/session/" + session_, nullptr);
  session_.clear();
}

std::optional<json::value> WebDriverClient::get(const std::string& path) {
  return request("GET", "http://127.0.0.1:" + std::to_string(port_) + "/session/" + session_ + path,
                 nullptr);
}

std::optional<json::value> WebDriverClient::post(const std::string& path,
                                                 const json::object& body) {
  const std::string text = compact(body);
  return request(
      "POST", "http://127.0.0.1:" + std::to_string(port_) + "/session/" + session_ + path, &text);
}

std::optional<json::value> WebDriverClient::execute(const std::string& script, bool async) {
  // The protocol wants "args" even when empty; in async mode the callback the driver appends is
  // then the only argument.
  return post(async ? "/execute/async" : "/execute/sync",
              json::object{{"script", script}, {"args", json::array{}}});
}

}  // namespace tainik::testkit

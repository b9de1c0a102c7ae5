#include "net/transfer.hpp"

#include <curl/curl.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string_view>
#include <utility>

#include "base/bytes.hpp"

namespace tainik::net {
namespace {

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What the callbacks of one transfer share.
struct Transfer {
  const Request* request;
  std::string body;
  bool tooLarge = false;
};

// Every connection libcurl makes, to each address it tries and after each redirect, opens its
// socket here, so an address check cannot be passed by a second address of a name, by a
// redirect or by a name that resolves differently the second time.
curl_socket_t openSocket(void* data, curlsocktype purpose, curl_sockaddr* address) {
  const auto* transfer = static_cast<const Transfer*>(data);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  if (const auto& allow = transfer->request->allowAddress; allow) {
    try {
      if (!allow(address->addr)) return CURL_SOCKET_BAD;
    } catch (...) {
      return CURL_SOCKET_BAD;
    }
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// A new status line starts a new answer: what an intermediate answer sent is not the body.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* out) {
  const std::size_t n = size * count;
  if (n >= 5 && std::string_view(data, 5) == "HTTP/") static_cast<Transfer*>(out)->body.clear();
  return n;
}

// Stops the transfer as soon as the body passes the limit, so an endless answer costs at most
// one byte over it.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* out) {
  const std::size_t n = size * count;
  auto* transfer = static_cast<Transfer*>(out);
  if (const auto& most = transfer->request->maxBody;
      most && (transfer->body.size() > *most || n > *most - transfer->body.size())) {
    transfer->tooLarge = true;
    return 0;
  }
  try {
    transfer->body.append(data, n);
  } catch (...) {
    return 0;
  }
  return n;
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

// The URL as libcurl parses it, when it is an absolute https URL; a URL libcurl would read
// differently from the caller's check never reaches it as text.
std::unique_ptr<CURLU, CurlFree> httpsUrl(const std::string& url) {
  std::unique_ptr<CURLU, CurlFree> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return nullptr;
  }
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return nullptr;
  const bool https = std::string_view(scheme) == "https";
  curl_free(scheme);
  if (!https) return nullptr;
  return parsed;
}

// A libcurl list of the strings, or nothing when memory ran out.
std::optional<std::unique_ptr<curl_slist, CurlFree>> curlList(
    const std::vector<std::string>& lines) {
  std::unique_ptr<curl_slist, CurlFree> list;
  for (const std::string& line : lines) {
    curl_slist* longer = curl_slist_append(list.get(), line.c_str());
    if (longer == nullptr) return std::nullopt;
    (void)list.release();
    list.reset(longer);
  }
  return list;
}

Response run(const Request& r, CURL* c) {
  Response response;
  std::unique_ptr<CURLU, CurlFree> parsed;
  if (r.checkHttpsUrl) {
    parsed = httpsUrl(r.url);
    if (!parsed) return response;
    curl_easy_setopt(c, CURLOPT_CURLU, parsed.get());
  } else {
    curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
  }
  // Whatever a caller sends (a token, secrets, a user's web address) travels over TLS only.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  if (r.maxRedirects > 0) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, r.maxRedirects);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (r.connectSeconds > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, r.connectSeconds);
  if (r.stalledSeconds > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, r.stalledSeconds);
  }
  if (r.totalSeconds > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, r.totalSeconds);
  // No credentials from the user's files.
  curl_easy_setopt(c, CURLOPT_NETRC, long(CURL_NETRC_IGNORED));
  if (r.noProxy) curl_easy_setopt(c, CURLOPT_PROXY, "");
  if (r.freshConnection) {
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  }
  Transfer transfer{&r, {}};
  if (r.ownSockets) {
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, openSocket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &transfer);
  }
  if (r.maxBody) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(*r.maxBody));
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  if (!r.userAgent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, r.userAgent.c_str());

  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  if (!r.pin.empty()) {
    // The pin replaces chain and host checks; no trust store is needed at all.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, installPinCheck);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &r.pin);
    curl_easy_setopt(c, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  } else {
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!r.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, r.caFile.c_str());
  }

  if (r.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    if (r.method == "POST") curl_easy_setopt(c, CURLOPT_POST, 1L);
    // Never a null pointer, with which libcurl would read the body from stdin.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body && r.body->data() ? r.body->data() : "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, r.body ? long(r.body->size()) : 0L);
  }
  auto headers = curlList(r.headers);
  auto connectTo = curlList(r.connectTo);
  if (!headers || !connectTo) return response;
  if (*headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers->get());
  if (*connectTo) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo->get());

  if (curl_easy_perform(c) != CURLE_OK || transfer.tooLarge) {
    response.tooLarge = transfer.tooLarge;
    return response;
  }
  response.answered = true;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  // A status line libcurl could not make out can leave a code of -1: that is an answer which
  // is not HTTP, status 0 to every caller.
  if (response.status < 100 || response.status > 999) response.status = 0;
  response.body = std::move(transfer.body);
  return response;
}

}  // namespace

bool initCurl() {
  // libcurl's global set-up is not thread-safe; a function-local static runs it exactly once.
  static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return done;
}

std::string certificatePin(const std::string& der) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest);
  return hexEncode(digest);
}

Connection::Connection() {
  initCurl();
  curl_ = curl_easy_init();
}

Connection::~Connection() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

Response perform(const Request& request, Connection* connection) {
  try {
    if (!initCurl()) return {};
    std::unique_ptr<CURL, CurlFree> own;
    CURL* c = nullptr;
    if (connection != nullptr && connection->curl_ != nullptr) {
      // Default options again, but the live connection stays.
      c = static_cast<CURL*>(connection->curl_);
      curl_easy_reset(c);
    } else {
      own.reset(curl_easy_init());
      c = own.get();
    }
    if (c == nullptr) return {};
    return run(request, c);
  } catch (...) {
    return {};
  }
}

}  // namespace tainik::net

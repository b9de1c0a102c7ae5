#include "icons/web_fetch.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <memory>
#include <utility>

namespace tainik::icons {
namespace {

constexpr long kConnectSeconds = 6;
constexpr long kStalledSeconds = 6;
constexpr long kTransferSeconds = 12;
constexpr long kMaxRedirects = 5;

// libcurl's global set-up is not thread-safe; a function-local static runs it exactly once.
bool initCurl() {
  static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return done;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Transfer {
  const WebFetchOptions* options;
  std::size_t limit;
  std::string body;
  bool tooLarge = false;
};

// Every connection libcurl makes, to each address it tries and after each redirect, opens its
// socket here, so the check cannot be passed by a second address of a name, by a redirect or
// by a name that resolves differently the second time.
curl_socket_t openSocket(void* data, curlsocktype purpose, curl_sockaddr* address) {
  const auto* transfer = static_cast<const Transfer*>(data);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  if (const auto& allow = transfer->options->allowAddress; allow) {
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
  if (n >= 5 && std::string_view(data, 5) == "HTTP/") {
    auto* transfer = static_cast<Transfer*>(out);
    transfer->body.clear();
  }
  return n;
}

// Stops the transfer as soon as the body passes the limit, so an endless answer costs at most
// one byte over it.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* out) {
  const std::size_t n = size * count;
  auto* transfer = static_cast<Transfer*>(out);
  if (n > transfer->limit - transfer->body.size()) {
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

// The URL as libcurl parses it, when it is an absolute https URL; a URL libcurl would read
// differently from this check never reaches it as text.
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

std::optional<std::string> fetch(const WebFetchOptions& options, const std::string& url,
                                 std::size_t limit) {
  if (limit == 0 || !initCurl()) return std::nullopt;
  auto parsed = httpsUrl(url);
  if (!parsed) return std::nullopt;
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return std::nullopt;
  CURL* c = curl.get();
  Transfer transfer{&options, limit, {}};

  curl_easy_setopt(c, CURLOPT_CURLU, parsed.get());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStalledSeconds);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, kTransferSeconds);
  // No credentials from the user's files. With an address check or a name mapping there is no
  // proxy from the environment either: a proxy would connect on the check's behalf to addresses
  // it never sees, and past the mapping. Without them (the desktop app), the user's proxy is
  // used as for any other download.
  curl_easy_setopt(c, CURLOPT_NETRC, long(CURL_NETRC_IGNORED));
  if (options.allowAddress || !options.connectTo.empty()) curl_easy_setopt(c, CURLOPT_PROXY, "");
  // Each connection is new and is closed after use, so none is taken over from or left for
  // another request without having passed the guard for its own address.
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, openSocket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &transfer);
  // A Content-Length over the limit ends the transfer before any of the body is read.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limit));
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Mozilla/5.0 (compatible; Tainik icons)");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.caFile.c_str());
  curl_slist* entries = nullptr;
  for (const std::string& entry : options.connectTo) {
    curl_slist* longer = curl_slist_append(entries, entry.c_str());
    if (longer == nullptr) {
      curl_slist_free_all(entries);
      return std::nullopt;
    }
    entries = longer;
  }
  std::unique_ptr<curl_slist, CurlFree> connectTo(entries);
  if (connectTo) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo.get());

  if (curl_easy_perform(c) != CURLE_OK || transfer.tooLarge) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200 || transfer.body.empty()) return std::nullopt;
  return std::move(transfer.body);
}

}  // namespace

WebFetcher::WebFetcher(WebFetchOptions options) : options_(std::move(options)) {}

std::optional<std::string> WebFetcher::operator()(const std::string& url, std::size_t limit) const {
  try {
    return fetch(options_, url, limit);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tainik::icons

#include "icons/web_fetch.hpp"

#include <utility>

#include "net/transfer.hpp"

namespace tainik::icons {
namespace {

constexpr long kConnectSeconds = 6;
constexpr long kStalledSeconds = 6;
constexpr long kTransferSeconds = 12;
constexpr long kMaxRedirects = 5;

std::optional<std::string> fetch(const WebFetchOptions& options, const std::string& url,
                                 std::size_t limit) {
  if (limit == 0) return std::nullopt;
  net::Request request;
  request.url = url;
  request.checkHttpsUrl = true;
  request.maxRedirects = kMaxRedirects;
  request.connectSeconds = kConnectSeconds;
  request.stalledSeconds = kStalledSeconds;
  request.totalSeconds = kTransferSeconds;
  request.maxBody = limit;
  request.userAgent = "Mozilla/5.0 (compatible; Tainik icons)";
  request.caFile = options.caFile;
  // With an address check or a name mapping there is no proxy from the environment: a proxy
  // would connect on the check's behalf to addresses it never sees, and past the mapping.
  request.noProxy = options.allowAddress || !options.connectTo.empty();
  // Each connection is new and is closed after use, so none is taken over from or left for
  // another request without having passed the guard for its own address.
  request.freshConnection = true;
  request.ownSockets = true;
  request.allowAddress = options.allowAddress;
  request.connectTo = options.connectTo;

  net::Response response = net::perform(request);
  if (!response.answered || response.status != 200 || response.body.empty()) return std::nullopt;
  return std::move(response.body);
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

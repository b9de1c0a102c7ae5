#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace httplib {
struct Request;
}

namespace tainik {

// The header block of one request: the app sends half a dozen short headers, so these leave
// proxies room to add theirs while one connection cannot make the hub hold megabytes.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxHeaders = 100;

// A request refused on its head alone, before its body is read.
struct HeadRefusal {
  int status = 400;
  std::string message;
};

// Checks what httplib has read of a request before it reads the body: the size and number of
// its headers, bytes no header may carry (NUL, CR, LF, also where %-escapes decoded to them),
// and a Content-Length that is not one whole number within `maxBody`. httplib would otherwise
// wait for a body that never comes, or skip 16 exabytes of one.
std::optional<HeadRefusal> screenRequestHead(const httplib::Request& req, std::size_t maxBody);

// The bearer token of the Authorization header; empty when there is none or it holds anything
// but visible ASCII, so a token with a space, a tab or a control character added is nobody's.
std::string bearerToken(const httplib::Request& req);

}  // namespace tainik

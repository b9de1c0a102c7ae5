/*
 * Screens a request's head and extracts its bearer token, both from the parsed request alone and
 * with no state kept between calls. The screening walks the headers once, then checks totals,
 * target and path, and last Content-Length; the first rule broken decides the status, and nullopt
 * lets the request through.
 */
#include "hub/request_limits.hpp"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace tainik {
namespace {

// httplib adds these to a request's headers itself, after reading the client's.
constexpr std::array<std::string_view, 4> kAddedByHttplib = {"REMOTE_ADDR", "REMOTE_PORT",
                                                             "LOCAL_ADDR", "LOCAL_PORT"};

bool addedByHttplib(const std::string& name) {
  return std::find(kAddedByHttplib.begin(), kAddedByHttplib.end(), name) != kAddedByHttplib.end();
}

bool forbiddenByte(char c) { return c == '\0' || c == '\r' || c == '\n'; }

bool hasForbiddenByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), forbiddenByte);
}

// Empty text is refused too, so a Content-Length without a value gets 400.
bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

const char* const kHeadTooLarge = "Слишком большие заголовки запроса";
const char* const kBadHeader = "Неверный заголовок запроса";

}  // namespace

std::optional<HeadRefusal> screenRequestHead(const httplib::Request& req, std::size_t maxBody) {
  std::size_t count = 0;
  std::size_t bytes = req.target.size();
  for (const auto& [name, value] : req.headers) {
    if (addedByHttplib(name)) continue;
    ++count;
    bytes += name.size() + value.size() + 4;  // ": " and the line's end
    if (hasForbiddenByte(name) || hasForbiddenByte(value)) return HeadRefusal{400, kBadHeader};
  }
  // Judged after the loop, so a forbidden byte in a counted header gives 400 even when the head is
  // also too large.
  if (count > kMaxHeaders || bytes > kMaxHeaderBytes) return HeadRefusal{431, kHeadTooLarge};
  if (hasForbiddenByte(req.target) || hasForbiddenByte(req.path)) {
    return HeadRefusal{400, kBadHeader};
  }

  const std::size_t lengths = req.get_header_value_count("Content-Length");
  // Repeated lengths are refused even when they agree.
  if (lengths > 1) return HeadRefusal{400, kBadHeader};
  if (lengths == 1) {
    const std::string length = req.get_header_value("Content-Length");
    if (!allDigits(length)) return HeadRefusal{400, kBadHeader};
    // Compared as text first: twenty digits or more overflow any size.
    const std::string limit = std::to_string(maxBody);
    // Leading zeros would distort the length comparison; for "000" the search gives npos, which
    // min turns into an empty view, passing as zero.
    const std::string_view digits =
        std::string_view(length).substr(std::min(length.find_first_not_of('0'), length.size()));
    // Equally long digit strings order as numbers do: with a limit of 16777216, "0016777217"
    // becomes "16777217" and gets 413.
    if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) {
      return HeadRefusal{413, "Запрос слишком велик"};
    }
  }
  return std::nullopt;
}

std::string bearerToken(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  if (header.size() <= kPrefix.size() || header.compare(0, kPrefix.size(), kPrefix) != 0) {
    return {};
  }
  std::string token = header.substr(kPrefix.size());
  // Bytes above 0x7f fail whether char is signed (negative, so below ' ') or unsigned.
  const bool visible =
      std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < '\x7f'; });
  return visible ? token : std::string();
}

}  // namespace tainik

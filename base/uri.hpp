#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tainik {

// The parts of a URI reference (RFC 3986 section 4.1), each exactly as written in the text: no
// case folding, no normalisation, escapes kept. Used to read links that arrive from outside
// (otpauth links pasted or scanned by the user), so the parser is strict rather than forgiving.
struct Uri {
  std::optional<std::string> scheme{};     // without the ":"; nothing for a relative reference
  std::optional<std::string> authority{};  // between "//" and the path; nothing without "//"
  std::optional<std::string> userinfo{};   // before "@" in the authority, when there is one
  std::optional<std::string> host{};       // present exactly when the authority is; may be empty;
                                           // an IP literal keeps its brackets
  std::optional<std::string> port{};       // the digits after ":" (possibly none), when written
  std::string path{};                      // raw; empty when the reference has no path
  std::optional<std::string> query{};      // without the "?"; nothing when there is no "?"
  std::optional<std::string> fragment{};   // without the "#"; nothing when there is no "#"

  // The path with its escapes decoded, or nothing when they do not decode to valid UTF-8.
  std::optional<std::string> decodedPath() const;

  bool operator==(const Uri&) const = default;
};

// Splits `text` by the grammar of RFC 3986 (a URI or a relative reference). Gives nothing for
// text that does not match it: characters outside the grammar (spaces, non-ASCII, "<", "\"", a
// second "#"), a "%" not followed by two hexadecimal digits, a malformed scheme, IP literal or
// port. Leading and trailing white space is not trimmed; it makes the text invalid.
std::optional<Uri> parseUri(std::string_view text);

// Replaces each "%XY" by the byte it encodes; "+" stays "+". Gives nothing when a "%" is not
// followed by two hexadecimal digits or when the result is not valid UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

struct QueryItem {
  std::string name;
  std::string value;
  bool operator==(const QueryItem&) const = default;
};

// The name=value items of a raw query, in order: split at each "&", then at the first "=" of
// each piece, both sides percent-decoded. Pieces without "=" are skipped, and so are pieces whose
// name or value fails to decode (see percentDecode), so one bad item does not hide the others.
std::vector<QueryItem> queryItems(std::string_view query);

}  // namespace tainik

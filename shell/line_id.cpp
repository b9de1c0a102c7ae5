#include "shell/line_id.hpp"

#include "base/wiping_resource.hpp"

namespace tainik {
namespace {

// JSON's blanks.
void skipSpace(std::string_view text, std::size_t& at) {
  while (at < text.size() &&
         (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) {
    ++at;
  }
}

}  // namespace

std::optional<json::value> idOfLineStart(std::string_view head) {
  // The rest of the line may be a password or a vault's export: parsed in memory that is wiped.
  json::parser parser(wipingStorage());
  // The one value that starts at `at`, when the head holds all of it and something after it.
  const auto value = [&](std::size_t& at) -> std::optional<json::value> {
    parser.reset(wipingStorage());
    boost::system::error_code ec;
    const std::size_t used = parser.write_some(head.data() + at, head.size() - at, ec);
    // A value that reaches the end of the head may go on beyond it ("12" of "123").
    if (ec || at + used >= head.size()) return std::nullopt;
    try {
      json::value parsed = parser.release();  // throws while the value is not whole
      at += used;
      return parsed;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  std::size_t at = 0;
  skipSpace(head, at);
  if (at == head.size() || head[at] != '{') return std::nullopt;
  ++at;
  // A key given twice counts the last time, as when the whole line is read; the head gives the
  // last one it holds whole.
  std::optional<json::value> id;
  for (;;) {
    skipSpace(head, at);
    const std::optional<json::value> key = value(at);
    if (!key || !key->is_string()) return id;
    skipSpace(head, at);
    if (at == head.size() || head[at] != ':') return id;
    ++at;
    skipSpace(head, at);
    std::optional<json::value> member = value(at);
    if (!member) return id;
    // Written back in the reply, an id beyond the double range would not be JSON.
    if (key->get_string() == "id") {
      if (!isFiniteJson(*member)) return std::nullopt;
      id = std::move(member);
    }
    skipSpace(head, at);
    if (at == head.size() || head[at] != ',') return id;
    ++at;
  }
}

}  // namespace tainik

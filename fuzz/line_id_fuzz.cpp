// The first bytes of a bridge line too long to be read, as tainik-bridge keeps them to answer it
// with its id. What is found is a finite JSON value, and it is the line's own "id" whenever the
// bytes are a whole request.
#include "base/json.hpp"
#include "fuzz/fuzz_support.hpp"
#include "shell/line_id.hpp"

using namespace tainik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view head = fuzz::asView(data, size);
  const std::optional<json::value> found = idOfLineStart(head);
  if (found) {
    FUZZ_CHECK(isFiniteJson(*found));
    FUZZ_CHECK(parseJson(json::serialize(*found)).has_value());
  }
  const std::optional<json::value> whole = parseJson(head);
  if (whole && whole->is_object()) {
    // A whole request in the head: the id is the one a reading of the line finds. (The head
    // must go on after it, as a line too long does: a value at its very end may be cut short.)
    const json::value* id = whole->get_object().if_contains("id");
    if (found) FUZZ_CHECK(id != nullptr && fuzz::sameJson(*found, *id));
  }
  return 0;
}

// The hub client's readers of the service's answers take any JSON object: missing or mistyped
// members take their defaults (a page or a push answer without a cursor keeps none of its own),
// and the records or results read are the objects the answer listed, all or none.
#include "base/json.hpp"
#include "fuzz/fuzz_support.hpp"
#include "service/hub_answers.hpp"

using namespace tainik;

namespace {

// How many records a list holds for the readers: all its elements, or none at all when one of
// them is not an object (a list that is not what the service sends is not half read).
std::size_t objectsIn(const json::object& answer, std::string_view key) {
  const json::value* list = answer.if_contains(key);
  if (list == nullptr || !list->is_array()) return 0;
  for (const json::value& element : list->get_array()) {
    if (!element.is_object()) return 0;
  }
  return list->get_array().size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<json::value> parsed = parseJson(fuzz::asView(data, size));
  if (!parsed || !parsed->is_object() || !isFiniteJson(*parsed)) return 0;
  const json::object& answer = parsed->get_object();

  readSignIn(answer);
  constexpr std::int64_t kSince = 40;
  const PullPage page = readPullPage(answer, kSince);
  FUZZ_CHECK(page.items.size() == objectsIn(answer, "items"));
  const PushAnswer pushed = readPushAnswer(answer);
  FUZZ_CHECK(pushed.results.size() == objectsIn(answer, "results"));
  if (!answer.contains("cursor")) {
    FUZZ_CHECK(page.cursor == kSince);
    FUZZ_CHECK(!pushed.cursor);
  }
  return 0;
}

// Request bodies into the hub's Service over a temporary SQLite store. Each line of the input
// is one body: the first is tried as a registration, a sign-in and a code redemption, every
// line as a push into a collection of this input's own. Each call answers an object or refuses
// with one of its documented statuses (docs/hub.md) and nothing else; a refused push stores
// nothing; and paging through the collection afterwards returns every record of the accepted pushes
// exactly once (the header "_meta" may come twice: first on the first page, and again at its own
// place).
#include <map>
#include <set>

#include "fuzz/fuzz_support.hpp"
#include "hub/hub_error.hpp"
#include "hub/service.hpp"
#include "hub/sqlite_store.hpp"

using namespace tainik;

namespace {

class FixedClock : public Clock {
 public:
  double now() const override { return 1'800'000'000; }
};

struct Hub {
  Hub() : store(dir / "hub.db"), service(store, clock, limits()) {
    const std::string invite = service.createInvite();
    const json::object account = service.registerAccount(
        compact(json::object{
            {"login", "anna"}, {"password", std::string(64, 'a')}, {"invite", invite}}),
        "10.0.0.1");
    token = std::string(account.at("token").as_string());
  }
  static ServiceLimits limits() {
    ServiceLimits l;
    l.keyIterations = 1;
    // Failed sign-ins to one login are slowed by seconds each; fuzzed inputs fail most of them,
    // and the wait would leave the harness a few inputs a second.
    l.wait = [](double) {};
    return l;
  }

  TempDir dir;
  FixedClock clock;
  SqliteStore store;
  Service service;
  std::string token;
  int inputs = 0;
};

template <typename F>
void refusedWellOrAnswered(F&& call, std::set<int> statuses) {
  try {
    call();
  } catch (const HubError& e) {
    FUZZ_CHECK(statuses.count(e.status()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Hub hub;
  const std::string coll = "c" + std::to_string(++hub.inputs);
  std::string_view rest = fuzz::asView(data, size);
  std::map<std::string, int> expected;  // ids pushed, and how often they must come back

  for (bool firstLine = true; !rest.empty(); firstLine = false) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view body = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (firstLine) {
      // Another address each time, so the limits on failures never stop the fuzzing.
      const std::string address = "10.1." + std::to_string(hub.inputs % 250) + ".1";
      refusedWellOrAnswered([&] { hub.service.registerAccount(body, address); },
                            {400, 403, 409, 429});
      refusedWellOrAnswered([&] { hub.service.login(body, address); }, {400, 401, 429});
      refusedWellOrAnswered([&] { hub.service.redeem(body, address); }, {400, 401, 429});
    }
    json::object answer;
    try {
      answer = hub.service.push(hub.token, coll, body);
    } catch (const HubError& e) {
      FUZZ_CHECK(e.status() == 400);
      continue;
    }
    for (const json::value& result : answer.at("results").as_array()) {
      expected[std::string(result.at("id").as_string())] = 1;
    }
  }

  std::map<std::string, int> seen;
  std::string since = "0";
  for (int pages = 0;; ++pages) {
    FUZZ_CHECK(pages <= 1000);
    const json::object page = hub.service.pull(hub.token, coll, since, "3");
    for (const json::value& item : page.at("items").as_array()) {
      ++seen[std::string(item.at("id").as_string())];
    }
    const std::int64_t cursor = page.at("cursor").as_int64();
    FUZZ_CHECK(cursor >= std::stoll(since));
    since = std::to_string(cursor);
    if (!page.at("more").as_bool()) break;
  }
  // The header may come twice: first on the first page, and at its own place when that is on a
  // later page.
  if (expected.count("_meta") && seen.count("_meta")) {
    FUZZ_CHECK(seen["_meta"] == 1 || seen["_meta"] == 2);
    seen["_meta"] = 1;
  }
  FUZZ_CHECK(seen == expected);
  return 0;
}

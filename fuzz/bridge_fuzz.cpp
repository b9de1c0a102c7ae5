// Bridge lines, as tainik-bridge reads them, through the real line session, bridge dispatch and
// engine over the in-memory platform, with an unlocked vault. Every line that is not blank gets
// exactly one reply, every line written (replies and state events) is one JSON object that
// parses and holds only numbers JSON can write, and a reply is either "ok" or "error".
//
// Lines whose method derives a key (create, unlock, change the master password, sign in) are
// left out: each would cost a second of 600000 PBKDF2 rounds and teach the fuzzer nothing the
// vault and account tests do not cover.
#include <set>

#include "base/json.hpp"
#include "engine/testing/engine_fixture.hpp"
#include "fuzz/fuzz_support.hpp"
#include "shell/bridge.hpp"
#include "shell/line_session.hpp"

using namespace tainik;

namespace {

bool derivesAKey(std::string_view line) {
  static const std::set<std::string, std::less<>> kSlow = {"vault.create",  "vault.unlock",
                                                           "vault.change",  "account.register",
                                                           "account.login", "account.code"};
  const auto parsed = parseJson(line);
  if (!parsed || !parsed->is_object()) return false;
  const json::value* body = parsed->get_object().if_contains("body");
  if (body == nullptr || !body->is_object()) return false;
  const auto method = stringMember(body->get_object(), "method");
  return method && kSlow.count(*method);
}

void checkLine(const std::string& line, std::size_t& replies) {
  const std::optional<json::value> parsed = parseJson(line);
  FUZZ_CHECK(parsed && parsed->is_object() && isFiniteJson(*parsed));
  const json::object& o = parsed->get_object();
  if (o.contains("event")) {
    FUZZ_CHECK(o.contains("payload"));
    return;
  }
  FUZZ_CHECK(o.contains("id"));
  FUZZ_CHECK(o.contains("ok") != o.contains("error"));
  ++replies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::VaultSeed seed;
  static TempDir dir;
  const std::filesystem::path support = dir / "support";
  std::filesystem::create_directories(support);
  FUZZ_CHECK(writeFileDurably(support / "vault.json", readFile(seed.open()->file()).value()));

  EngineFixture desktop;
  ManualLoop& loop = desktop.loop;
  Engine engine(desktop.services(), EngineFixture::setupUnder(dir.path()));
  engine.vault.unlockWithKey(seed.key());

  Bridge bridge(engine, loop,
                Bridge::Host{[](auto&, auto chosen) { chosen(std::nullopt); },
                             [](bool) {},
                             [](const std::string&, auto opened) { opened(false); },
                             {},
                             false});
  std::vector<std::string> out;
  LineSession session(
      bridge, [&out](std::string_view line) { out.emplace_back(line); }, [] {});
  engine.changed = [&] {
    session.event("state", [&engine](SecretString& line) { engine.appendSnapshot(line); });
  };
  engine.start();
  loop.drain();

  std::size_t fed = 0;
  std::string_view rest = fuzz::asView(data, size);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (derivesAKey(line)) continue;
    if (line.find_first_not_of(" \t\r") != std::string_view::npos) ++fed;
    session.line(line);
    loop.drain();
  }
  loop.advance(120);  // the clipboard clearing, the debounced sync, the change notification

  std::size_t replies = 0;
  for (const std::string& line : out) checkLine(line, replies);
  FUZZ_CHECK(replies == fed);
  return 0;
}

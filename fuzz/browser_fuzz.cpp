// The browser extension's protocol as the app serves it: frames through the real frame reader,
// envelope and action dispatch of BrowserServer, inside an engine with an unlocked vault over the
// in-memory platform and socket. The input is lines: "!" and the rest is sent raw, as frame bytes
// (the frame reader and envelope's own parsing); "?" answers the oldest question ("?y" allows and
// remembers, anything else refuses); "*" starts a new connection; any other line is the JSON of an
// inner message, sealed as the extension seals it after a key exchange, its "action" naming the
// action (default get-logins), so the fuzzer reaches every action past the cryptography.
//
// Invariants: everything the app writes is whole frames of JSON objects naming an action; an
// answer to a sealed request is an error with a known code or a box that opens with the
// incremented nonce; the app never keeps a connection it closed; and after every input a fresh
// connection is still served.
#include "base/json.hpp"
#include "browser/testing/browser_client.hpp"
#include "engine/testing/engine_fixture.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace tainik;

namespace {

void checkAnswers(const std::string& bytes, const BrowserTestClient* sealedFor) {
  FrameReader reader;
  FUZZ_CHECK(reader.feed(bytes, [&](std::string_view body) {
    const auto v = parseJson(body);
    FUZZ_CHECK(v && v->is_object());
    const json::object& o = v->get_object();
    const auto action = stringMember(o, "action");
    FUZZ_CHECK(action.has_value());
    if (*action == "database-locked" || *action == "database-unlocked") return;
    if (const auto code = stringMember(o, "errorCode")) {
      static const std::set<std::string, std::less<>> kCodes{"0", "1",  "3",  "4",  "6", "8",
                                                             "9", "12", "13", "14", "15"};
      FUZZ_CHECK(kCodes.contains(*code));
      return;
    }
    if (sealedFor != nullptr && o.contains("message")) {
      const json::object opened = sealedFor->open(o);
      FUZZ_CHECK(!opened.contains("bad"));
    }
  }));
  FUZZ_CHECK(!reader.partial());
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
  EngineSetup setup = EngineFixture::setupUnder(dir.path());
  Engine engine(desktop.services(), setup);
  engine.vault.unlockWithKey(seed.key());
  engine.save(Item{{"t", "login"},
                   {"title", "Пример"},
                   {"url", "https://example.com"},
                   {"user", "u"},
                   {"pass", "p"},
                   {"folder", "Работа/Серверы"},
                   {"otp", "otpauth://totp/x?secret=JBSWY3DPEHPK3PXP"}});
  engine.set("browser", true);
  loop.drain();
  MemoryLocalServer& socket = desktop.browserSocket;

  BrowserTestClient client;
  auto connection = socket.connect();
  socket.deliver(connection, client.changePublicKeys());
  loop.drain();
  {
    const auto answers = BrowserTestClient::frames(socket.take(connection));
    FUZZ_CHECK(answers.size() == 1 && client.keyFrom(answers[0]));
  }

  std::string_view rest = fuzz::asView(data, size);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    const BrowserTestClient* sealedFor = nullptr;
    if (line.starts_with('!')) {
      socket.deliver(connection, line.substr(1));
    } else if (line.starts_with('?')) {
      const json::object snapshot = engine.snapshot();
      const json::array& requests = snapshot.at("browser").at("requests").as_array();
      if (!requests.empty()) {
        const bool yes = line == "?y";
        engine.answerBrowser(std::string(requests[0].at("id").as_string()), yes, "Fuzz", yes);
      }
    } else if (line == "*") {
      client = BrowserTestClient();
      connection = socket.connect();
      socket.deliver(connection, client.changePublicKeys());
      loop.drain();
      const auto answers = BrowserTestClient::frames(socket.take(connection));
      if (answers.size() == 1) client.keyFrom(answers[0]);
    } else {
      const auto parsed = parseJson(line);
      json::object message = parsed && parsed->is_object() ? parsed->get_object() : json::object{};
      std::string action = "get-logins";
      if (const auto named = stringMember(message, "action")) action = std::string(*named);
      socket.deliver(connection, client.request(action, std::move(message)));
      sealedFor = &client;
    }
    loop.drain();
    if (socket.open(connection)) checkAnswers(socket.take(connection), sealedFor);
  }

  // Whatever came, the app serves a new browser.
  BrowserTestClient fresh;
  const auto last = socket.connect();
  socket.deliver(last, fresh.changePublicKeys());
  loop.drain();
  const auto answers = BrowserTestClient::frames(socket.take(last));
  FUZZ_CHECK(answers.size() == 1 && fresh.keyFrom(answers[0]));
  socket.deliver(last, fresh.request("get-databasehash", {}));
  loop.drain();
  const auto hash = BrowserTestClient::frames(socket.take(last));
  FUZZ_CHECK(hash.size() == 1 && fresh.open(hash[0]).contains("hash"));
  return 0;
}

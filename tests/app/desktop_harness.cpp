/*
 * Runs the desktop app for tests in a private environment and drives it over WebDriver. Start-up
 * goes in one order: X server, session bus, environment variables, then the driver, which inherits
 * those variables and launches the app when a session is requested. A step that fails leaves its
 * reason in `failure` and ends the start there, so callers check that before using the client.
 * Teardown runs the other way and finishes by collecting leftover child processes.
 */
#include "tests/app/desktop_harness.hpp"

#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "base/file.hpp"

namespace tainik::testkit {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Binding to port 0 makes the kernel choose an unused port, which getsockname then reads back. The
// socket is closed before returning so the driver can bind the number itself. The result is 0 if
// the bind or the lookup fails.
int freePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(s);
  return port;
}

// Takes one snapshot of /proc, then climbs the parent links from each process with the right name.
// The climb begins at the parent, so `root` itself is not in the result, and pids come out in
// ascending order.
std::vector<pid_t> descendantsNamed(pid_t root, const std::string& name) {
  std::map<pid_t, std::pair<pid_t, std::string>> processes;  // pid -> parent, name
  for (const auto& entry : fs::directory_iterator("/proc")) {
    pid_t pid = 0;
    try {
      pid = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    // /proc/<pid>/stat: "pid (comm) state ppid ...", and comm may itself hold spaces or ")".
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    // A process that exits during the scan leaves an empty text and is skipped here.
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) {
      continue;
    }
    // The last ")" is followed by a space, the one-letter state and another space, so the parent
    // pid begins 4 past it: in "42 (a) b) S 7" that ")" is at 8, the pid at 12, and the name is
    // "a) b".
    const pid_t parent = std::atoi(stat.c_str() + close + 4);
    processes[pid] = {parent, stat.substr(open + 1, close - open - 1)};
  }
  std::vector<pid_t> found;
  for (const auto& [pid, info] : processes) {
    if (info.second != name) continue;
    // The contains() test comes before processes[up], so the lookup adds no entry to the map being
    // iterated.
    for (pid_t up = info.first; up > 1 && processes.contains(up); up = processes[up].first) {
      if (up == root) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

bool onPath(const std::string& program) {
  ChildProcess probe({"sh", "-c", "command -v " + program});
  return probe.wait(std::chrono::seconds(5)) == 0;
}

void Desktop::set(const char* name, const std::optional<std::string>& value) {
  env.push_back(std::make_unique<ScopedEnv>(name, value));
}

void Desktop::start(const fs::path& app, const std::optional<std::string>& vaultSupport,
                    const std::map<std::string, std::string>& extra) {
  // The app's own children (WebKit's web and network processes) outlive it by a moment; they
  // are ours to reap rather than left as zombies where no init process collects them.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // With -displayfd the server picks a free display and writes its number to descriptor 3 once it
  // is up, so the line read below gives both the number and the readiness signal.
  xvfb =
      std::make_unique<ChildProcess>(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen",
                                                              "0", screen, "-nolisten", "tcp"},
                                     ChildProcess::Options{.input = {}, .outputFd = 3});
  const auto display = xvfb->readLine(std::chrono::seconds(20));
  if (!display) return void(failure = "Xvfb did not start");
  bus = std::make_unique<PrivateBus>();
  if (bus->address().empty()) return void(failure = "dbus-daemon did not start");

  for (const char* sub : {"home", "config", "data", "cache", "runtime"}) {
    makePrivateDirs(dir / sub);
  }
  // The driver passes its environment on to the app.
  set("DISPLAY", ":" + *display);
  set("WAYLAND_DISPLAY", std::nullopt);
  set("GDK_BACKEND", "x11");
  set("DBUS_SESSION_BUS_ADDRESS", bus->address());
  set("DBUS_SYSTEM_BUS_ADDRESS", bus->address());
  set("HOME", (dir / "home").string());
  set("XDG_CONFIG_HOME", (dir / "config").string());
  set("XDG_DATA_HOME", (dir / "data").string());
  set("XDG_CACHE_HOME", (dir / "cache").string());
  set("XDG_RUNTIME_DIR", (dir / "runtime").string());
  set("VAULT_SUPPORT", vaultSupport);
  set("VAULT_HUB_URL", std::nullopt);
  set("NO_AT_BRIDGE", "1");
  // Applied last, so a test can set VAULT_HUB_URL even though it was cleared just above.
  for (const auto& [name, value] : extra) set(name.c_str(), value);

  port = freePort();
  driver = std::make_unique<ChildProcess>(std::vector<std::string>{
      "WebKitWebDriver", "--port=" + std::to_string(port), "--host=127.0.0.1"});
  client = std::make_unique<WebDriverClient>(port);
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  while (!client->ready()) {
    if (Clock::now() > deadline) return void(failure = "WebKitWebDriver did not come up");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const json::object browser{{"binary", app.string()}, {"args", json::array{"--automation"}}};
  // Taken before the session request, because that request is what launches the app.
  launched = Clock::now();
  if (!client->startSession({{"webkitgtk:browserOptions", browser}})) {
    return void(failure = "no session: " + client->lastError());
  }
  // A navigation the app refuses never finishes; the driver should give up on it soon.
  client->post("/timeouts", {{"pageLoad", 3000}, {"script", 20000}});
}

// A script that fails yields no value, which never equals `expected`, so it is simply tried again.
// The script runs at least once, even with a limit of zero.
bool Desktop::waitFor(const std::string& script, const json::value& expected,
                      std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (client->execute(script) == expected) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Desktop::waitForPage(const std::string& url) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  for (;;) {
    // Load state and address are read in one script, so both describe the same document.
    const auto state =
        client->execute("return document.readyState === 'complete' ? location.href : ''");
    if (state && state->is_string() && state->as_string() == url) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Desktop::~Desktop() {
  // The session is ended while the driver can still answer; the bus and the display go only after
  // the driver.
  if (client) client->endSession();
  driver.reset();
  bus.reset();
  xvfb.reset();
  reapOrphans();
}

// Waiting on -1 takes the exit status of any child of this process, so this must run after the
// ChildProcess objects are gone.
void Desktop::reapOrphans() {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
    if (pid < 0) return;  // no children left
    if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace tainik::testkit

// Settings → "Браузеры" and the browser's questions in the real window (fixture:
// page_fixture.hpp); a test client speaks the extension's side of the protocol on the app's
// socket, as the host relays it.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "browser/testing/browser_client.hpp"
#include "tests/app/page_fixture.hpp"

namespace tainik {
namespace {

using namespace pagetest;  // NOLINT(build/namespaces): the fixture's helpers and test values

constexpr const char* kManifest = "org.keepassxc.keepassxc_browser.json";

// One connection to the app's socket, as tainik-browser-host makes it.
class SocketPeer {
 public:
  explicit SocketPeer(const fs::path& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~SocketPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  bool send(const std::string& frame) {
    return ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(frame.size());
  }
  // The next answer to `action`, skipping the app's signals; nothing within `limit`.
  std::optional<json::object> answer(const std::string& action,
                                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      for (auto it = frames_.begin(); it != frames_.end(); ++it) {
        if (it->contains("action") && it->at("action") == json::value(action)) {
          json::object found = *it;
          frames_.erase(it);
          return found;
        }
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
      // Whole frames only: what is left of a frame waits for the rest.
      std::size_t used = 0;
      while (buffer_.size() - used >= 4) {
        std::uint32_t length = 0;
        std::memcpy(&length, buffer_.data() + used, 4);
        if (buffer_.size() - used - 4 < length) break;
        for (auto& f :
             BrowserTestClient::frames(std::string_view(buffer_).substr(used, 4 + length))) {
          frames_.push_back(std::move(f));
        }
        used += 4 + length;
      }
      buffer_.erase(0, used);
    }
  }

 private:
  int fd_ = -1;
  std::string buffer_;
  std::vector<json::object> frames_;
};

class BrowserFlowsTest : public PageFlowsTest {
 protected:
  // A Firefox profile, and a Chromium whose manifest is KeePassXC's.
  void prepare(const fs::path& support) override {
    const fs::path dir = support.parent_path();
    fs::create_directories(dir / "home/.mozilla/firefox");
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    ASSERT_TRUE(writeFileDurably(dir / "config/chromium/NativeMessagingHosts" / kManifest,
                                 R"({"name":"org.keepassxc.keepassxc_browser",)"
                                 R"("path":"/usr/bin/keepassxc-proxy","type":"stdio"})"));
  }
  std::map<std::string, std::string> environment() override {
    return {{"XDG_RUNTIME_DIR", (desktop_->dir / "run").string()}};
  }

  std::optional<json::value> manifestPath(const fs::path& file) {
    const auto text = readFile(file);
    const auto parsed = text ? parseJson(*text) : std::nullopt;
    if (!parsed || !parsed->is_object() || !parsed->as_object().contains("path")) return {};
    return parsed->as_object().at("path");
  }
};

TEST_F(BrowserFlowsTest, BrowsersAreSetUpConnectedAndForgotten) {
  ASSERT_NO_FATAL_FAILURE(createVault());
  ASSERT_NO_FATAL_FAILURE(openSection("Настройки"));
  ASSERT_TRUE(until("document.querySelectorAll('#browsers .browser-row').length === 2"))
      << "Firefox and Chromium are not both listed";
  EXPECT_EQ(driver().execute("return document.querySelector('#browsers').textContent"
                             ".includes('/usr/bin/keepassxc-proxy')"),
            json::value(true));

  // The switch gives Firefox our manifest and leaves KeePassXC's in Chromium.
  ASSERT_TRUE(click("#browser-switch")) << driver().lastError();
  const fs::path firefox = desktop_->dir / "home/.mozilla/native-messaging-hosts" / kManifest;
  const fs::path chromium = desktop_->dir / "config/chromium/NativeMessagingHosts" / kManifest;
  ASSERT_TRUE(until("document.querySelector('[data-browser=firefox]').checked"));
  const auto host = manifestPath(firefox);
  ASSERT_TRUE(host && host->is_string());
  EXPECT_EQ(fs::path(std::string(host->as_string())).filename(), "tainik-browser-host");
  EXPECT_EQ(manifestPath(chromium), json::value("/usr/bin/keepassxc-proxy"));

  // Chromium's switch asks before it takes KeePassXC's place.
  ASSERT_TRUE(click("[data-browser=chromium]")) << driver().lastError();
  ASSERT_TRUE(
      until("document.querySelector('dialog.dlg')?.textContent.includes('keepassxc-proxy')"));
  screenshot("browser-replace");
  ASSERT_TRUE(click("//dialog//button[text()='Заменить']")) << driver().lastError();
  ASSERT_TRUE(until("document.querySelector('[data-browser=chromium]').checked"));
  EXPECT_EQ(manifestPath(chromium), *host);

  // A browser asks to be connected: the window asks the user, who names it.
  SocketPeer peer(desktop_->dir / "run/tainik/browser.sock");
  ASSERT_TRUE(peer.connected());
  BrowserTestClient client;
  ASSERT_TRUE(peer.send(client.changePublicKeys()));
  const auto keys = peer.answer("change-public-keys");
  ASSERT_TRUE(keys && client.keyFrom(*keys));
  ASSERT_TRUE(peer.send(client.associate()));
  ASSERT_TRUE(until("document.querySelector('#browser-client-name')")) << "no association dialog";
  EXPECT_EQ(driver().execute("return document.querySelector('dialog.dlg .dlg-title').textContent"),
            str("Браузер просит доступ к хранилищу"));
  screenshot("browser-associate");
  ASSERT_TRUE(
      driver().execute("document.querySelector('#browser-client-name').value = '';"
                       "return true;"));
  ASSERT_TRUE(type("#browser-client-name", "Firefox дома"));
  ASSERT_TRUE(click("//dialog//button[text()='Разрешить']")) << driver().lastError();
  const auto associated = peer.answer("associate");
  ASSERT_TRUE(associated);
  EXPECT_EQ(client.open(*associated).at("id"), "Firefox дома")
      << json::serialize(client.open(*associated));

  // Listed, then forgotten.
  ASSERT_TRUE(
      until("document.querySelector('.browser-clients')?.textContent.includes('Firefox "
            "дома')"));
  ASSERT_TRUE(
      driver().execute("document.getElementById('browsers').scrollIntoView(); return true;"));
  screenshot("browser-settings");
  ASSERT_TRUE(click("//ul[contains(@class,'browser-clients')]//button[text()='Забыть']"))
      << driver().lastError();
  ASSERT_TRUE(until("!document.querySelector('.browser-clients')"));
  // Drawn anew, the page stayed where the user was.
  EXPECT_EQ(driver().execute("return document.querySelector('.page').scrollTop > 0"),
            json::value(true));

  // Off: our manifests go, Chromium's too now that it is ours.
  ASSERT_TRUE(click("#browser-switch")) << driver().lastError();
  ASSERT_TRUE(until("!document.querySelector('[data-browser=firefox]').checked"));
  EXPECT_FALSE(fs::exists(firefox));
  EXPECT_FALSE(fs::exists(chromium));
}

}  // namespace
}  // namespace tainik

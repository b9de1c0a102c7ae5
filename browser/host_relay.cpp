#include "browser/host_relay.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/json.hpp"
#include "base/secure.hpp"
#include "browser/frame.hpp"
#include "browser/nacl_box.hpp"

namespace tainik {
namespace {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The app's socket, or -1 when no app listens there. Never waits: a connection the app cannot
// take at once (its queue full) counts as none.
int connectApp(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) return -1;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  // Connected: from now on writes wait for room, as the app reads whatever comes.
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// What a manager with a locked vault answers: the request's action and incremented nonce, as
// the extension matches answers by them.
SecretString lockedAnswer(std::string_view body) {
  json::object answer;
  const auto request = parseJson(body);
  const json::object* o = request && request->is_object() ? &request->get_object() : nullptr;
  answer["action"] = o ? stringMember(*o, "action").value_or("") : "";
  answer["error"] = "Хранилище закрыто";
  answer["errorCode"] = "1";
  if (const auto nonce = o ? stringMember(*o, "nonce") : std::nullopt) {
    if (const auto bytes = NaclBox::decodeNonce(*nonce)) {
      answer["nonce"] = NaclBox::encode(NaclBox::increment(*bytes));
    }
  }
  if (const auto id = o ? stringMember(*o, "requestID") : std::nullopt) answer["requestID"] = *id;
  SecretString out;
  appendFrame(out, json::serialize(answer));
  return out;
}

}  // namespace

int relayFrames(int in, int out, const std::filesystem::path& socket) {
  int app = connectApp(socket);
  FrameReader frames;
  std::array<char, 64 * 1024> buffer;
  int status = 0;
  bool running = true;
  while (running) {
    pollfd watched[2] = {{in, POLLIN, 0}, {app, POLLIN, 0}};
    if (::poll(watched, app >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      status = 1;
      break;
    }
    if (app >= 0 && watched[1].revents != 0) {
      const ssize_t n = ::read(app, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || !writeAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
        break;  // the app has gone, or the browser
      }
      wipe(buffer.data(), static_cast<std::size_t>(n));
    }
    if (watched[0].revents == 0) continue;
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the browser closed its end
    const bool whole = frames.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)),
                                   [&](std::string_view body) {
                                     if (!running) return;
                                     if (app < 0) app = connectApp(socket);
                                     SecretString framed;
                                     if (app >= 0) {
                                       appendFrame(framed, body);
                                       if (writeAll(app, framed)) return;
                                       running = false;  // the app went while we wrote to it
                                       return;
                                     }
                                     framed = lockedAnswer(body);
                                     if (!writeAll(out, framed)) running = false;
                                   });
    wipe(buffer.data(), static_cast<std::size_t>(n));
    if (!whole) {
      status = 1;
      break;
    }
  }
  if (app >= 0) ::close(app);
  return status;
}

}  // namespace tainik

/*
 * Drives a browser by exchanging length-prefixed JSON over one blocking socket, one command at a
 * time. connect() must succeed first, as it also takes the greeting off the stream. After that
 * command() sends a request and reads until the answer with its id arrives; value() unwraps that
 * answer, and the element and script helpers build on these two. Bytes read beyond one message
 * wait in buffer_ for the next receive(), and failures leave their text in lastError_.
 */
#include "tests/browser/marionette_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace tainik::testkit {
namespace {

// Long enough for a page load with the extension at work on a busy two-core machine.
constexpr auto kAnswerLimit = std::chrono::seconds(30);
// The member of FindElement's answer that holds the element's reference; find() returns nothing
// without it.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

}  // namespace

MarionetteClient::~MarionetteClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool MarionetteClient::connect(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    lastError_ = "cannot connect to Marionette on port " + std::to_string(port);
    return false;
  }
  const auto greeting = receive();
  if (!greeting || greeting->find("marionetteProtocol") == std::string::npos) {
    lastError_ = "no Marionette greeting";
    return false;
  }
  return true;
}

bool MarionetteClient::send(const std::string& text) {
  const std::string frame = std::to_string(text.size()) + ":" + text;
  std::size_t done = 0;
  while (done < frame.size()) {
    // MSG_NOSIGNAL turns a connection closed by the browser into an error return; a SIGPIPE would
    // kill the whole test program. A partial write goes on from `done`.
    const ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> MarionetteClient::receive() {
  // One deadline for the whole message, however many chunks it comes in.
  const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
  for (;;) {
    // The buffer starts at a message's length, because whole messages are cut off its front. With
    // "5:hello3:ab" the colon is at 1 and the length is 5, so "hello" is returned and "3:ab" stays
    // until its third byte arrives.
    const auto colon = buffer_.find(':');
    if (colon != std::string::npos) {
      const std::size_t length = std::stoul(buffer_.substr(0, colon));
      if (buffer_.size() >= colon + 1 + length) {
        std::string message = buffer_.substr(colon + 1, length);
        buffer_.erase(0, colon + 1 + length);
        return message;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      lastError_ = "Marionette did not answer in time";
      return std::nullopt;
    }
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      lastError_ = "Marionette closed the connection";
      return std::nullopt;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<json::value> MarionetteClient::command(const std::string& name,
                                                     const json::object& params) {
  // Ids grow by one and are not reused, which lets the loop below tell this command's answer from
  // a late one.
  const int id = nextId_++;
  if (!send(json::serialize(json::array{0, id, json::string(name), params}))) {
    lastError_ = "cannot send " + name;
    return std::nullopt;
  }
  for (;;) {
    const auto text = receive();
    if (!text) return std::nullopt;
    const auto message = parseJson(*text);
    // Whatever is not a four-element array cannot be an answer and is passed over. The next
    // receive() then starts a fresh time limit.
    if (!message || !message->is_array() || message->as_array().size() != 4) continue;
    const json::array& a = message->as_array();
    if (a[0] != 1 || a[1] != id) continue;  // an answer to a command that timed out before
    if (!a[2].is_null()) {
      lastError_ = name + ": " + json::serialize(a[2]);
      return std::nullopt;
    }
    // May be a JSON null, which still counts as success: click() and type() look only at whether
    // there is a result.
    return a[3];
  }
}

std::optional<json::value> MarionetteClient::value(const std::string& name,
                                                   const json::object& params) {
  auto result = command(name, params);
  if (!result) return std::nullopt;
  if (result->is_object() && result->as_object().contains("value")) {
    return result->as_object().at("value");
  }
  // A result without a `value` member is handed back whole.
  return result;
}

std::optional<std::string> MarionetteClient::find(const std::string& css) {
  const auto element = value("WebDriver:FindElement", {{"using", "css selector"}, {"value", css}});
  if (!element || !element->is_object() || !element->as_object().contains(kElementKey)) {
    return std::nullopt;
  }
  return std::string(element->as_object().at(kElementKey).as_string());
}

bool MarionetteClient::click(const std::string& element) {
  return command("WebDriver:ElementClick", {{"id", element}}).has_value();
}

bool MarionetteClient::type(const std::string& element, const std::string& text) {
  return command("WebDriver:ElementSendKeys", {{"id", element}, {"text", text}}).has_value();
}

std::optional<json::value> MarionetteClient::script(const std::string& body,
                                                    const json::array& args) {
  // WebDriver runs the text as a function's body: it has to `return` what the test wants, and
  // finds `args` in `arguments`.
  return value("WebDriver:ExecuteScript", {{"script", body}, {"args", args}});
}

}  // namespace tainik::testkit

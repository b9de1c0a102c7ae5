#pragma once

#include <sodium.h>

#include <functional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "browser/frame.hpp"
#include "browser/nacl_box.hpp"

namespace tainik {

// The extension's half of the protocol, written for the tests from its documented behaviour:
// frames to send, and the answers read back and opened. Sending is the caller's (a pipe, a
// socket, the in-memory server), so one client serves every test.
class BrowserTestClient {
 public:
  BrowserTestClient() : mine(NaclBox::KeyPair::make()), idKeys(NaclBox::KeyPair::make()) {
    randomBytes(clientId, 24);
  }

  // The frame of an action with `message` sealed for the app; `nonce` gets the nonce used.
  std::string request(const std::string& action, json::object message,
                      NaclBox::Nonce* used = nullptr) {
    const NaclBox::Nonce nonce = freshNonce();
    if (used) *used = nonce;
    message["action"] = action;
    json::object outer;
    outer["action"] = action;
    outer["message"] = NaclBox::seal(json::serialize(message), nonce, server, mine.secretKey);
    outer["nonce"] = NaclBox::encode(nonce);
    outer["clientID"] = clientIdText();
    lastNonce = nonce;
    return frame(outer);
  }
  std::string changePublicKeys() {
    const NaclBox::Nonce nonce = freshNonce();
    lastNonce = nonce;
    json::object outer;
    outer["action"] = "change-public-keys";
    outer["publicKey"] = NaclBox::encode(mine.publicKey);
    outer["nonce"] = NaclBox::encode(nonce);
    outer["clientID"] = clientIdText();
    return frame(outer);
  }
  std::string associate() {
    return request("associate", json::object{{"key", NaclBox::encode(mine.publicKey)},
                                             {"idKey", NaclBox::encode(idKeys.publicKey)}});
  }
  std::string idKey() const { return NaclBox::encode(idKeys.publicKey); }

  static std::string frame(const json::object& body) {
    SecretString out;
    appendFrame(out, json::serialize(body));
    return std::string(out);
  }
  // Every frame in `bytes`, parsed.
  static std::vector<json::object> frames(std::string_view bytes) {
    std::vector<json::object> out;
    FrameReader reader;
    reader.feed(bytes, [&](std::string_view body) {
      const auto v = parseJson(body);
      out.push_back(v && v->is_object() ? v->get_object() : json::object{{"unparsed", true}});
    });
    return out;
  }
  // Takes the server's key from an answer to change-public-keys.
  bool keyFrom(const json::object& answer) {
    const auto key = stringMember(answer, "publicKey");
    const auto parsed = key ? NaclBox::decodeKey(*key) : std::nullopt;
    if (!parsed) return false;
    server = *parsed;
    return true;
  }
  // An answer's message opened, checked against the nonce the extension expects; an object
  // {"error", "errorCode"} for an error answer, {"bad": why} for one the extension would drop.
  json::object open(const json::object& answer) const {
    const std::string expected = NaclBox::encode(NaclBox::increment(lastNonce));
    if (stringMember(answer, "nonce") != expected) return {{"bad", "nonce"}};
    if (answer.contains("errorCode")) {
      return {{"error", answer.at("error")}, {"errorCode", answer.at("errorCode")}};
    }
    const auto box = stringMember(answer, "message");
    if (!box) return {{"bad", "no message"}};
    const auto plain = NaclBox::open(*box, *NaclBox::decodeNonce(expected), server, mine.secretKey);
    if (!plain) return {{"bad", "box"}};
    const auto v = parseJson(*plain);
    if (!v || !v->is_object()) return {{"bad", "json"}};
    json::object inner = v->get_object();
    if (stringMember(inner, "nonce") != expected) return {{"bad", "inner nonce"}};
    return inner;
  }

  std::string clientIdText() const { return NaclBox::encode(clientId); }

  NaclBox::KeyPair mine;
  NaclBox::KeyPair idKeys;
  NaclBox::PublicKey server{};
  NaclBox::Nonce lastNonce{};
  std::array<std::uint8_t, 24> clientId{};

 private:
  static void randomBytes(std::array<std::uint8_t, 24>& out, std::size_t) {
    randombytes_buf(out.data(), out.size());
  }
  static NaclBox::Nonce freshNonce() {
    NaclBox::Nonce nonce{};
    randombytes_buf(nonce.data(), nonce.size());
    return nonce;
  }
};

}  // namespace tainik

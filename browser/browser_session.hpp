#pragma once

// The server's bookkeeping of connections and questions; only browser_server.cpp and
// browser_actions.cpp see it.

#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "browser/browser_server.hpp"
#include "browser/frame.hpp"
#include "browser/nacl_box.hpp"
#include "tools/generator.hpp"

namespace tainik {

// One host's connection: its frames, the session keys of its last key exchange and what it has
// proved.
struct BrowserServer::Session {
  // Nonces a session may use before it must connect again: a bound on what it keeps.
  static constexpr std::size_t kMaxNonces = 100000;

  FrameReader frames;
  std::string clientId;
  std::optional<NaclBox::PublicKey> theirs;
  NaclBox::KeyPair mine;
  std::unordered_set<std::string> nonces;
  // The browser this session proved to be (test-associate or associate): its name and key,
  // checked against the vault again at every use, so that a browser forgotten meanwhile is not.
  std::optional<std::pair<std::string, std::string>> proven;
  // Logins this session was given, the only ones it may ask one-time codes of.
  std::unordered_set<std::string> handed;

  void rekey(std::string id, const NaclBox::PublicKey& key) {
    clientId = std::move(id);
    theirs = key;
    mine = NaclBox::KeyPair::make();
    proven.reset();
    handed.clear();
  }
  // The generator as the page's dialog starts: 20 characters of every class, no look-alikes.
  static SecretString generate() { return Generator::make(20); }
};

// A question for the user, shown in the snapshot until answered.
struct BrowserServer::Request {
  enum class Kind { associate, access };
  std::string id;
  Kind kind = Kind::associate;
  ConnectionId connection = 0;  // who asked; for an access question, the first fill that did
  Envelope envelope;            // an associate request's, to answer it
  std::string client;           // the name offered (associate) or the browser's name (access)
  std::string site;
  std::string item;
  std::string idKey;  // the identification key an associate request brings
};

// A get-logins request waiting for access questions.
struct BrowserServer::Fill {
  ConnectionId connection = 0;
  Envelope envelope;
  std::string site;
  std::vector<std::string> ids;   // every login matched, best first
  std::set<std::string> waiting;  // the access questions still open
};

}  // namespace tainik

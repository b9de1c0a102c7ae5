#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret_string.hpp"

namespace tainik {

class Engine;

// A function body the page runs with `payload` (JSON text) bound; the payload lists items in
// the clear.
struct PageCall {
  std::string_view body;
  SecretString payload;
};

// The engine's "state" events as calls into the desktop page. A snapshot of ten thousand items
// is megabytes of JSON that take WebKit tens of milliseconds to carry into the page and the page
// as long again to parse, while the engine holds every event back 0.05 s to coalesce a burst.
// So the items go ahead as soon as a window opens and the page parses them meanwhile; when the
// window closes, the rest of the snapshot follows and the page joins the two, or, if the items
// changed in between, the whole snapshot goes as before. Either way the page's
// window.__vault('state', snapshot) is called once, with the snapshot as it is at that moment.
// The items go in pieces of a few hundred kilobytes, so the page parses one while the next is
// still being handed over. And when the items are those the page got with the last event (the
// periodic tick, a setting, the sync state), they do not go at all: the page keeps its own.
class StateFeed {
 public:
  explicit StateFeed(const Engine& engine) : engine_(engine) {}
  StateFeed(const StateFeed&) = delete;
  StateFeed& operator=(const StateFeed&) = delete;

  // How large a piece of the items sent ahead may grow before the next begins.
  static constexpr std::size_t kPiece = 512 * 1024;

  // What the page runs: the items sent ahead are kept for the next event, and only for it. The
  // first piece starts the set and the others only add to one begun in the same document, so a
  // page that reloads in between never holds part of the items.
  static constexpr std::string_view kAheadFirst = "window.__vaultAhead = [JSON.parse(payload)]";
  static constexpr std::string_view kAheadMore =
      "if (window.__vaultAhead) window.__vaultAhead.push(JSON.parse(payload))";
  // The snapshot without its items, joined to those sent ahead. A page that is not up yet drops
  // the event (it asks for the state itself once it is) and forgets the items it had, so that a
  // later kKeep asks too. A page that is up but has not got the items (loaded in between) asks
  // for the whole state at once: from here on this side counts them as delivered, and the page
  // must never keep showing older ones, which an edit would then write back.
  static constexpr std::string_view kRest =
      "const pieces = window.__vaultAhead; delete window.__vaultAhead;"
      " if (!window.__vault) { delete window.__vaultItems; return; }"
      " let snapshot;"
      " if (Array.isArray(pieces)) {"
      "  snapshot = JSON.parse(payload);"
      "  snapshot.items = pieces.length === 1 ? pieces[0] : [].concat(...pieces);"
      " } else {"
      "  snapshot = JSON.parse(await window.webkit.messageHandlers.vault.postMessage({method: 'state'}));"
      " }"
      " window.__vaultItems = snapshot.items;"
      " window.__vault('state', snapshot)";
  static constexpr std::string_view kWhole =
      "delete window.__vaultAhead;"
      " const snapshot = JSON.parse(payload); window.__vaultItems = snapshot.items;"
      " window.__vault && window.__vault('state', snapshot)";
  // The snapshot without its items, which are those of the last event. A page loaded since
  // asks for the whole state, once it is up.
  static constexpr std::string_view kKeep =
      "delete window.__vaultAhead;"
      " if (!window.__vault) return;"
      " let snapshot;"
      " if (Array.isArray(window.__vaultItems)) {"
      "  snapshot = JSON.parse(payload); snapshot.items = window.__vaultItems;"
      " } else {"
      "  snapshot = JSON.parse(await window.webkit.messageHandlers.vault.postMessage({method: 'state'}));"
      "  window.__vaultItems = snapshot.items;"
      " }"
      " window.__vault('state', snapshot)";

  // For Engine::changing: the items to send ahead in order; none while the vault is locked or
  // when the page has them already.
  std::vector<PageCall> ahead();
  // For Engine::changed: the event itself.
  PageCall event();

 private:
  using Digest = std::array<std::uint8_t, 32>;
  static Digest digest(std::string_view items);

  const Engine& engine_;
  std::optional<SecretString> ahead_;  // the items sent ahead in the open window
  // Which items the page got with the last event: their SHA-256, so no copy of them is kept.
  std::optional<Digest> delivered_;
};

}  // namespace tainik

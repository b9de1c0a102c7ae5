#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace tainik::browsers {

// A browser finds the program that fills its extension's logins through a small JSON file, the
// native messaging host manifest, in a folder of its own under the user's home. The extension
// asks for the host by KeePassXC-Browser's name, so ours and KeePassXC's share a file name and
// only one of them can be in each browser at a time.
inline constexpr std::string_view kHostName = "org.keepassxc.keepassxc_browser";
// Our host's file name, installed beside the app; it marks a manifest as ours.
inline constexpr std::string_view kHostProgram = "tainik-browser-host";

enum class Family { firefox, chromium };

struct Browser {
  std::string_view id;    // the page's and the bridge's name for it
  std::string_view name;  // as the user knows it
  Family family;
  // Its profile folder: under ~ for Firefox, under $XDG_CONFIG_HOME for the Chromium family.
  // Shown only when it exists, since a manifest for a browser that is not there helps no one.
  std::string_view profile;
  // Where its sandboxed builds keep their data, under ~ (empty: no such build).
  std::string_view flatpak;  // ~/.var/app/<id>
  std::string_view snap;     // ~/snap/<name>
};

// Firefox, Chromium, Google Chrome, Brave, Vivaldi, Microsoft Edge.
std::span<const Browser> known();
const Browser* find(std::string_view id);

// Where the user's files are and where our host is installed.
struct Place {
  std::filesystem::path home;
  std::filesystem::path configHome;  // $XDG_CONFIG_HOME, or ~/.config
  std::filesystem::path host;        // the absolute path of tainik-browser-host
  // The running process's: $HOME, $XDG_CONFIG_HOME (when absolute), and the host beside the
  // program's own executable.
  static Place current();
};

std::filesystem::path manifestPath(const Browser& browser, const Place& place);
// Our manifest for the browser, as written: the host's absolute path (browsers run no host
// found by $PATH) and the extension's ids for that browser's family.
std::string manifestText(const Browser& browser, const std::filesystem::path& host);

// What is in a browser's manifest file now.
enum class Manifest {
  none,      // no file
  ours,      // ours, for the host that runs now
  outdated,  // ours, for a host somewhere else (an earlier build or install): rewritten freely
  foreign,   // another program's (KeePassXC's keepassxc-proxy), or a file that does not read
};
struct Reading {
  Manifest state = Manifest::none;
  std::string points;  // the program a foreign or outdated manifest starts, when it names one
};
Reading readManifest(const std::filesystem::path& file, const std::filesystem::path& host);

// One browser as the settings show it.
struct Found {
  const Browser* browser = nullptr;
  bool present = false;  // its own profile folder exists: a manifest of ours can serve it
  std::string sandbox;   // "flatpak" or "snap" when a sandboxed build of it is there
  std::filesystem::path manifest;
  Reading reading;
  json::object toJson() const;
};
// The browsers that have a profile folder, their own or a sandboxed build's, in known() order.
std::vector<Found> survey(const Place& place);

// Writes our manifest for the browser (replacing an outdated one of ours). A foreign manifest is
// replaced only when `replace` is true: the user was asked, since doing it takes the browser
// away from the program that manifest serves. Refused too when the host is not there to run.
// Throws VaultError with the user's message.
void install(const Browser& browser, const Place& place, bool replace);
// Removes the browser's manifest when it is ours, for any host; leaves any other file alone.
// True when one was removed. Throws VaultError when ours cannot be removed.
bool remove(const Browser& browser, const Place& place);

}  // namespace tainik::browsers

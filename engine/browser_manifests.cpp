/*
 * Finds the user's browsers and reads, writes and removes the manifest that lets an extension
 * start the host program. A fixed browser table and a `Place` (the user's folders and the host's
 * path) give every path, so tests can pass folders of their own. `readManifest` classifies the
 * file that is there, and `survey`, `install` and `remove` rely on that verdict. No state is kept
 * between calls: the files are looked at anew, and failures to write or delete are thrown as
 * `VaultError`.
 */
#include "engine/browser_manifests.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/vault_error.hpp"

namespace tainik::browsers {
namespace fs = std::filesystem;
namespace {

// The order here is the order `survey` reports. Profile folders are relative, and the family
// decides what they are joined to. An empty last field means no snap build is looked for.
constexpr std::array<Browser, 6> kBrowsers{{
    {"firefox", "Firefox", Family::firefox, ".mozilla/firefox", "org.mozilla.firefox", "firefox"},
    {"chromium", "Chromium", Family::chromium, "chromium", "org.chromium.Chromium", "chromium"},
    {"chrome", "Google Chrome", Family::chromium, "google-chrome", "com.google.Chrome", ""},
    {"brave", "Brave", Family::chromium, "BraveSoftware/Brave-Browser", "com.brave.Browser",
     "brave"},
    {"vivaldi", "Vivaldi", Family::chromium, "vivaldi", "com.vivaldi.Vivaldi", ""},
    {"edge", "Microsoft Edge", Family::chromium, "microsoft-edge", "com.microsoft.Edge", ""},
}};

// Firefox names an extension by the id in its manifest; the Chromium family by its origin, which
// differs between the store it came from: the Chrome Web Store's build and Edge's. Either may be
// installed in any Chromium browser, so both are allowed in each.
constexpr std::string_view kFirefoxExtension = "keepassxc-browser@keepassxc.org";
constexpr std::array<std::string_view, 2> kChromiumOrigins{
    "chrome-extension://oboonakemofpalcgghocfoadofidjkkk/",
    "chrome-extension://pdffhmdngciaglkoonimfcmckehcpafo/",
};

// The `error_code` overload makes a path that is missing or cannot be examined count as no folder
// instead of throwing.
bool isDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

fs::path profileFolder(const Browser& browser, const Place& place) {
  return browser.family == Family::firefox ? place.home / browser.profile
                                           : place.configHome / browser.profile;
}

// Flatpak is looked for first, so a browser with both builds is reported as "flatpak". The empty
// checks matter: joining an empty name to ~/snap gives ~/snap/ itself, so any user with that
// folder would seem to have a snap of Vivaldi.
std::string sandboxOf(const Browser& browser, const Place& place) {
  if (!browser.flatpak.empty() && isDirectory(place.home / ".var/app" / browser.flatpak)) {
    return "flatpak";
  }
  if (!browser.snap.empty() && isDirectory(place.home / "snap" / browser.snap)) return "snap";
  return "";
}

// Writes the file whole or not at all: a browser reading it meanwhile sees the old one or the new.
void writeWhole(const fs::path& file, const std::string& text) {
  const std::string failed = "Не удалось записать манифест браузера: " + file.string();
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) throw VaultError(failed);
  // The temporary file sits in the manifest's own folder because `rename` replaces a file
  // atomically only within one filesystem. `mkstemp` fills in the X's in place, so afterwards the
  // string holds the real name.
  std::string temporary = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX"));
  const int fd = mkstemp(temporary.data());
  if (fd < 0) throw VaultError(failed);
  // Not a secret: browsers of this user read it, and mkstemp made it 0600.
  bool ok = fchmod(fd, 0644) == 0;
  std::size_t done = 0;
  // `write` may take fewer bytes than asked, so the loop goes on from `done`. An interrupted call
  // is retried, and a result of 0 counts as failure so that the loop cannot spin.
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // The calls stand to the left of `ok` so that they run even after an earlier failure; otherwise
  // the descriptor would leak. Syncing before the rename keeps the final name from pointing at
  // text that has not reached the disk.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temporary.c_str(), file.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    throw VaultError(failed);
  }
}

}  // namespace

std::span<const Browser> known() { return kBrowsers; }

// The result points into the constant table, so it stays valid for the whole run; an unknown id
// gives null.
const Browser* find(std::string_view id) {
  for (const Browser& b : kBrowsers) {
    if (b.id == id) return &b;
  }
  return nullptr;
}

Place Place::current() {
  Place place;
  const char* home = std::getenv("HOME");
  place.home = home != nullptr ? home : "";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative $XDG_CONFIG_HOME is ignored, as if it were not set.
  place.configHome = config != nullptr && fs::path(config).is_absolute() ? fs::path(config)
                                                                         : place.home / ".config";
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  std::string text = exe.string();
  // The kernel's mark for a program file replaced since it started (a package upgrade).
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  // For a program running as /usr/bin/tainik this gives /usr/bin/tainik-browser-host.
  place.host = fs::path(text).parent_path() / kHostProgram;
  return place;
}

// Firefox's manifests lie beside its profile folder, under ~/.mozilla, while a Chromium browser's
// lie inside its own.
fs::path manifestPath(const Browser& browser, const Place& place) {
  const fs::path folder = browser.family == Family::firefox
                              ? place.home / ".mozilla/native-messaging-hosts"
                              : place.configHome / browser.profile / "NativeMessagingHosts";
  return folder / (std::string(kHostName) + ".json");
}

std::string manifestText(const Browser& browser, const fs::path& host) {
  json::array callers;
  if (browser.family == Family::firefox) {
    callers.emplace_back(kFirefoxExtension);
  } else {
    for (std::string_view origin : kChromiumOrigins) callers.emplace_back(origin);
  }
  json::object manifest{
      {"name", kHostName},
      {"description", "Тайник: пароли для расширения KeePassXC-Browser"},
      {"path", host.string()},
      {"type", "stdio"},
  };
  // The two families read the allowed callers from different keys, so the key has to follow the
  // same family test as the list above.
  manifest[browser.family == Family::firefox ? "allowed_extensions" : "allowed_origins"] =
      std::move(callers);
  return json::serialize(manifest) + "\n";
}

Reading readManifest(const fs::path& file, const fs::path& host) {
  std::error_code ec;
  // `symlink_status` looks at the link itself, so a dangling link counts as a file that is there.
  // It then reads as empty text, does not parse and comes out foreign.
  if (!fs::exists(fs::symlink_status(file, ec))) return {};
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  // Starting from foreign means that text which does not parse, or has no string under "path",
  // needs no case of its own.
  Reading reading{Manifest::foreign, ""};
  const std::optional<json::value> parsed = parseJson(text.str());
  const json::value* path =
      parsed && parsed->is_object() ? parsed->get_object().if_contains("path") : nullptr;
  if (path == nullptr || !path->is_string()) return reading;
  reading.points = std::string(path->get_string());
  // The whole file name must match, so /opt/tainik-browser-host-wrapper stays foreign. With the
  // right name, the full path decides: /opt/old/bin/tainik-browser-host is outdated when the host
  // is elsewhere. Paths are compared as written, without resolving links.
  if (fs::path(reading.points).filename() == kHostProgram) {
    reading.state = fs::path(reading.points) == host ? Manifest::ours : Manifest::outdated;
  }
  return reading;
}

json::object Found::toJson() const {
  const char* state = "none";
  switch (reading.state) {
    case Manifest::none:
      break;
    case Manifest::ours:
      state = "ours";
      break;
    case Manifest::outdated:
      state = "outdated";
      break;
    case Manifest::foreign:
      state = "foreign";
      break;
  }
  return {
      {"id", browser->id},
      {"name", browser->name},
      {"present", present},
      {"sandbox", sandbox.empty() ? json::value(nullptr) : json::value(sandbox)},
      {"manifest", manifest.string()},
      {"state", state},
      {"points", reading.state == Manifest::foreign || reading.state == Manifest::outdated
                     ? json::value(reading.points)
                     : json::value(nullptr)},
  };
}

std::vector<Found> survey(const Place& place) {
  std::vector<Found> found;
  for (const Browser& browser : kBrowsers) {
    Found f;
    f.browser = &browser;
    f.present = isDirectory(profileFolder(browser, place));
    f.sandbox = sandboxOf(browser, place);
    // A browser found only as a sandboxed build stays in the list with `present` false; its
    // manifest path is still the ordinary one.
    if (!f.present && f.sandbox.empty()) continue;
    f.manifest = manifestPath(browser, place);
    f.reading = readManifest(f.manifest, place.host);
    found.push_back(std::move(f));
  }
  return found;
}

void install(const Browser& browser, const Place& place, bool replace) {
  // A manifest naming a program that is not there would look set up and never work.
  if (::access(place.host.c_str(), X_OK) != 0) {
    throw VaultError("Не нашёл программу tainik-browser-host: " + place.host.string());
  }
  const fs::path file = manifestPath(browser, place);
  // With `replace` set the old file is not even read. Without it, a missing, current or outdated
  // manifest is written over.
  if (!replace && readManifest(file, place.host).state == Manifest::foreign) {
    throw VaultError("В браузере уже есть манифест другой программы");
  }
  writeWhole(file, manifestText(browser, place.host));
}

bool remove(const Browser& browser, const Place& place) {
  const fs::path file = manifestPath(browser, place);
  const Manifest state = readManifest(file, place.host).state;
  if (state != Manifest::ours && state != Manifest::outdated) return false;
  // A file that vanished after it was read is no error: the manifest is gone, as wanted, and the
  // result is still true.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    throw VaultError("Не удалось удалить манифест браузера: " + file.string());
  }
  return true;
}

}  // namespace tainik::browsers

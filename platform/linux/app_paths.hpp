#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app_paths.hpp"

namespace tainik {

// Reads one environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The paths of the running program: its name from /proc/self/exe, the XDG folders from the
// process environment. Call once at start-up, on any thread.
AppPaths detectAppPaths();

// The same rules over an explicit executable and environment:
// - appName: the executable's file name;
// - dataHome: $XDG_DATA_HOME when it is an absolute path, else <home>/.local/share;
// - configHome: $XDG_CONFIG_HOME when it is an absolute path, else <home>/.config;
// - resources: <exe dir>/../share/<appName> when that folder exists, else
//   <exe dir>/../share/tainik (installed, or the build tree's copy of the resources);
// where <home> is $HOME when set, else the user's home folder from the password database.
AppPaths appPathsFor(const std::filesystem::path& executable, const EnvLookup& env);

// The computer's user-visible name: PRETTY_HOSTNAME from /etc/machine-info, else the host name;
// empty when neither is known.
std::string computerName();

// PRETTY_HOSTNAME from the text of a machine-info file (shell-style assignments, values
// optionally quoted); nothing when it is absent or empty.
std::optional<std::string> prettyHostname(std::string_view machineInfo);

}  // namespace tainik

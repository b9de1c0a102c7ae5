#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace tainik {

// What the keys an item may hold beyond its kind must look like when the page saves them: a
// folder path, custom fields, further addresses, a login's own one-time code and its attached
// files. Items from other devices and older versions are read as they come; only a save from
// the page is held to this, so that nothing this device writes is something another one cannot
// show.

// A folder is a path of names joined by "/", such as "Работа/Серверы": no name empty, no "/"
// at either end, at most this many characters in all. "" and a missing key mean no folder.
inline constexpr std::size_t kMaxFolderChars = 1000;

// Why `path` is no folder path, or nothing when it is one ("" included).
std::optional<std::string_view> folderProblem(std::string_view path);
// Throws the refusal when `path` is no folder path.
void requireFolder(std::string_view path);

// The folder path of an item; "" when it has none or it is not a string.
std::string_view folderOf(const json::object& item);
// Whether `folder` is `path` or lies below it. Every folder lies below "".
bool inFolder(std::string_view folder, std::string_view path);
// `folder` with its leading `from` replaced by `to`, for a folder inFolder(folder, from).
std::string movedFolder(std::string_view folder, std::string_view from, std::string_view to);

// A path made of what a file or a user wrote, such as "Работа / Серверы/": names trimmed,
// empty ones dropped, cut to kMaxFolderChars at a name's end. "" when nothing is left.
std::string tidyFolder(std::string_view text);

// Throws VaultError with the Russian reason when a key above is malformed: `folder` (a string
// and a path), `fields` (a list of {"name", "value", "hidden"} with strings and a boolean),
// `urls` (a list of strings), `otp` (an otpauth://totp or steam:// link that gives a code),
// `files` (a list of {"id", "name", "size", "type", "added"}).
void checkShape(const json::object& item);

}  // namespace tainik

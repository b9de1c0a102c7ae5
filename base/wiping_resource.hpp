#pragma once

#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "base/secret_string.hpp"

namespace tainik {

// JSON storage that overwrites every block before it is freed. Decrypted items live in values
// built on it, so a password does not linger in freed heap memory after the vault locks.
json::storage_ptr wipingStorage();

// Parses a whole document into wiping storage, and keeps the parser's own working memory there
// (or on a stack buffer it wipes): requests and items carry passwords. Nothing when the text is
// not exactly one JSON value, or holds a number beyond the double range (see isFiniteJson).
std::optional<json::value> parseSecretJson(std::string_view text);
// The same with the value built in `into` (a vault's arena, itself on wiping storage).
std::optional<json::value> parseSecretJson(std::string_view text, json::storage_ptr into);

// Compact JSON text of `v`, appended to `out` or as a text of its own.
void appendJson(SecretString& out, const json::value& v);
SecretString secretJson(const json::value& v);

}  // namespace tainik

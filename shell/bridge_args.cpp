/*
 * Looks arguments up in the request's JSON object as a handler asks for them; a failed lookup or
 * conversion ends in the default. Values that may be secret stay in place or go into wiping
 * memory, while string() and strings() make plain copies.
 */
#include "shell/bridge_args.hpp"

#include "base/json.hpp"
#include "base/wiping_resource.hpp"

namespace tainik {

std::string BridgeArgs::string(std::string_view key) const {
  return std::string(stringMember(args, key).value_or(""));
}

SecretString BridgeArgs::secret(std::string_view key) const { return SecretString(view(key)); }

std::string_view BridgeArgs::view(std::string_view key) const {
  return stringMember(args, key).value_or("");
}

std::int64_t BridgeArgs::integer(std::string_view key, std::int64_t fallback) const {
  const json::value* v = args.if_contains(key);
  // A present value that does not convert also ends at the fallback: a length of "12", a string,
  // leaves the password generator at its default.
  return v != nullptr ? toInteger(*v).value_or(fallback) : fallback;
}

bool BridgeArgs::boolean(std::string_view key, bool fallback) const {
  const json::value* v = args.if_contains(key);
  return v != nullptr ? toBoolean(*v).value_or(fallback) : fallback;
}

json::object BridgeArgs::object(std::string_view key) const {
  const json::value* v = args.if_contains(key);
  // The storage is passed explicitly because a copied object does not inherit its source's.
  return v != nullptr && v->is_object() ? json::object(v->get_object(), wipingStorage())
                                        : json::object(wipingStorage());
}

std::vector<std::string> BridgeArgs::strings(std::string_view key) const {
  std::vector<std::string> out;
  const json::value* v = args.if_contains(key);
  if (v == nullptr || !v->is_array()) return out;
  for (const json::value& member : v->get_array()) {
    if (member.is_string()) out.emplace_back(member.get_string());
  }
  return out;
}

}  // namespace tainik

/*
 * Picks the service address from two sources in order: a usable variable wins and the file is then
 * not read, otherwise the file must pass every check or the result is empty.
 */
#include "engine/hub_config.hpp"

#include "base/file.hpp"
#include "base/json.hpp"
#include "base/uri.hpp"

namespace tainik {
namespace {

// An absolute URL with a scheme and a host.
bool looksLikeUrl(const std::string& text) {
  const auto uri = parseUri(text);
  return uri && uri->scheme && uri->host && !uri->host->empty();
}

}  // namespace

std::optional<HubConfig> resolveHubConfig(const std::optional<std::string>& hubUrlVariable,
                                          const std::filesystem::path& hubJson) {
  if (hubUrlVariable && looksLikeUrl(*hubUrlVariable)) return HubConfig{*hubUrlVariable, ""};
  const auto text = readFile(hubJson);
  if (!text) return std::nullopt;
  const auto doc = parseJson(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  // A single non-string member, even under an unrelated key, rejects the whole file.
  for (const auto& member : doc->get_object()) {
    if (!member.value().is_string()) return std::nullopt;
  }
  const auto url = stringMember(doc->get_object(), "url");
  const auto fingerprint = stringMember(doc->get_object(), "fingerprint");
  // The fingerprint must be present but may be empty, which means no pinning.
  if (!url || !fingerprint || !looksLikeUrl(std::string(*url))) return std::nullopt;
  return HubConfig{std::string(*url), std::string(*fingerprint)};
}

}  // namespace tainik

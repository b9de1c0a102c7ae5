#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tainik::icons {

// The icon cache on disk. For a domain d (already passed through iconDomain()), "d.icon" holds
// the bytes of the icon last found and never expires; "d.none" is an empty marker whose
// modification time says when every source last failed. Blocking file work with no state of its
// own, so it runs on workers. Every failure is silent: an unreadable file is a miss, a failed
// write simply did not happen.
class IconCache {
 public:
  static constexpr double kMarkerLife = 604800;  // seconds: a week

  explicit IconCache(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Creates the folder, owner-only, with any missing parents.
  void prepare() const;
  // The cached bytes, when they are an image mime() recognises.
  std::optional<std::string> icon(const std::string& domain) const;
  // True when a marker exists that was set less than kMarkerLife seconds before `now` (seconds
  // since 1970), or is dated after it.
  bool marked(const std::string& domain, double now) const;

  // Replace the file atomically (a temporary beside it, then a rename), mode 0600.
  void storeIcon(const std::string& domain, std::string_view bytes) const;
  // Creates or renews the marker, dated `now`.
  void mark(const std::string& domain, double now) const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

}  // namespace tainik::icons

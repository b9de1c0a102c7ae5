#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/loop.hpp"
#include "icons/icon_search.hpp"

namespace tainik::icons {

// Finds the icon of a web site for the page, as a data: URL: from the file cache, else (unless
// the site failed less than a week ago) from the site's /favicon.ico or its home page's icon
// links, else from `viaHub`. What is found is cached; when nothing is, a marker stops further
// tries for a week.
//
// Lives on the loop: get() and `viaHub` are called and answer there. The cache and the site are
// read on workers, at most kLookups domains at a time; further domains wait their turn in order,
// and a get() for a domain already being looked up waits for that lookup's answer. Answers still
// pending when the object is destroyed are dropped. Never throws.
class Favicons {
 public:
  using Answer = std::function<void(std::optional<std::string>)>;
  // The last source: the icon's bytes for a domain, or nothing, given to the callback on the
  // loop, possibly before it returns.
  using Source = std::function<void(const std::string& domain, Answer bytes)>;

  static constexpr std::size_t kLookups = 4;

  // `fetch` reads one web address; it runs on workers, several at once.
  Favicons(Loop& loop, std::filesystem::path folder, Fetch fetch);
  Favicons(const Favicons&) = delete;
  Favicons& operator=(const Favicons&) = delete;

  // Empty until set; then asked whenever the site itself has no icon.
  Source viaHub;

  // Answers the data: URL of the domain's icon, or nothing. A domain that is not a plain DNS
  // name (see iconDomain) is answered with nothing at once, touching no file and no network.
  void get(const std::string& domain, Answer done);

  // Removes the cache folder with everything in it; false when it is still there. Lookups under
  // way then answer nothing and leave no file behind: what they stored is removed again.
  bool clear();

  const std::filesystem::path& folder() const { return folder_; }

 private:
  // What a worker found: a final answer (a cached icon, a fresh marker, an icon from the site,
  // already stored), or that the site had nothing.
  struct SiteResult {
    std::optional<std::string> url;
    bool settled = false;
  };

  void startWaiting();
  void lookUp(const std::string& domain);
  void askHub(const std::string& domain);
  void finish(const std::string& domain, std::optional<std::string> url);
  // Ends a lookup that was started before clear(), removing whatever it stored.
  void forgetLate(const std::string& domain);

  Loop& loop_;
  std::filesystem::path folder_;
  std::shared_ptr<const Fetch> fetch_;
  // Callers by domain, for every domain queued or being looked up.
  std::map<std::string, std::vector<Answer>> callers_;
  std::deque<std::string> waiting_;
  std::size_t running_ = 0;
  // Counts clear() calls: a lookup started before one must not refill the cache.
  std::uint64_t generation_ = 0;
  // Worker and hub completions hold this weakly, so they do nothing once the object is gone.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace tainik::icons

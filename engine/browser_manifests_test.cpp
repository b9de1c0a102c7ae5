#include "engine/browser_manifests.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "base/temp_dir.hpp"
#include "base/vault_error.hpp"

namespace tainik::browsers {
namespace {
namespace fs = std::filesystem;

std::string slurp(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

class BrowserManifests : public ::testing::Test {
 protected:
  TempDir dir;
  Place place{dir / "home", dir / "config", dir / "bin/tainik-browser-host"};

  void SetUp() override {
    put(place.host, "#!/bin/sh\n");
    fs::permissions(place.host, fs::perms::owner_all);
  }

  void makeProfile(std::string_view id) {
    const Browser& b = *find(id);
    fs::create_directories(b.family == Family::firefox ? place.home / b.profile
                                                       : place.configHome / b.profile);
  }
};

// Each browser's folders, as the browsers themselves look for them, and the callers each family
// names: a wrong letter in either and the extension never finds us.
TEST_F(BrowserManifests, EachBrowserHasItsFolderAndCallers) {
  const struct {
    const char* id;
    const char* manifest;  // under the temp folder
    const char* callers;
  } cases[] = {
      {"firefox", "home/.mozilla/native-messaging-hosts",
       R"("allowed_extensions":["keepassxc-browser@keepassxc.org"])"},
      {"chromium", "config/chromium/NativeMessagingHosts", nullptr},
      {"chrome", "config/google-chrome/NativeMessagingHosts", nullptr},
      {"brave", "config/BraveSoftware/Brave-Browser/NativeMessagingHosts", nullptr},
      {"vivaldi", "config/vivaldi/NativeMessagingHosts", nullptr},
      {"edge", "config/microsoft-edge/NativeMessagingHosts", nullptr},
  };
  constexpr const char* kChromium =
      R"("allowed_origins":["chrome-extension://oboonakemofpalcgghocfoadofidjkkk/",)"
      R"("chrome-extension://pdffhmdngciaglkoonimfcmckehcpafo/"])";
  ASSERT_EQ(known().size(), std::size(cases));
  for (const auto& c : cases) {
    const Browser* b = find(c.id);
    ASSERT_NE(b, nullptr) << c.id;
    const fs::path file = manifestPath(*b, place);
    EXPECT_EQ(file, dir / c.manifest / "org.keepassxc.keepassxc_browser.json") << c.id;
    install(*b, place, false);
    const std::string text = slurp(file);
    const std::string prefix = R"({"name":"org.keepassxc.keepassxc_browser",)";
    EXPECT_EQ(text.substr(0, prefix.size()), prefix) << c.id;
    EXPECT_NE(text.find(R"("path":")" + place.host.string() + R"(","type":"stdio")"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(c.callers ? c.callers : kChromium), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << c.id;
    EXPECT_EQ(readManifest(file, place.host).state, Manifest::ours) << c.id;
  }
  EXPECT_EQ(find("opera"), nullptr);
}

// Only browsers whose profile folder is there are shown; a sandboxed build is shown with what it
// is, since a manifest of ours cannot reach it.
TEST_F(BrowserManifests, TheSurveyShowsWhatIsInstalled) {
  EXPECT_TRUE(survey(place).empty());
  makeProfile("firefox");
  makeProfile("brave");
  fs::create_directories(place.home / ".var/app/com.google.Chrome");
  fs::create_directories(place.home / "snap/firefox");
  fs::create_directories(place.home / "snap/chromium");
  // The Chromium profile folder under ~/.config is not where this user's configuration is.
  fs::create_directories(place.home / ".config/vivaldi");
  // Brave's manifest names the host of a Tainik installed elsewhere before.
  put(manifestPath(*find("brave"), place), R"({"path":"/opt/old/tainik-browser-host"})");

  const auto found = survey(place);
  const struct {
    const char* id;
    bool present;
    const char* sandbox;
  } expected[] = {
      {"firefox", true, "snap"},
      {"chromium", false, "snap"},
      {"chrome", false, "flatpak"},
      {"brave", true, ""},
  };
  ASSERT_EQ(found.size(), std::size(expected));
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].browser->id, expected[i].id);
    EXPECT_EQ(found[i].present, expected[i].present) << expected[i].id;
    EXPECT_EQ(found[i].sandbox, expected[i].sandbox) << expected[i].id;
    EXPECT_EQ(found[i].reading.state, i == 3 ? Manifest::outdated : Manifest::none)
        << expected[i].id;
  }
  EXPECT_EQ(found[3].toJson().at("points"), "/opt/old/tainik-browser-host");
  EXPECT_EQ(json::serialize(found[2].toJson()),
            R"({"id":"chrome","name":"Google Chrome","present":false,"sandbox":"flatpak",)"
            R"("manifest":")" +
                (place.configHome / "google-chrome/NativeMessagingHosts" /
                 "org.keepassxc.keepassxc_browser.json")
                    .string() +
                R"(","state":"none","points":null})");
}

// What is found in the manifest's place decides what installing and removing may do: ours of any
// build is ours to rewrite and remove; anything else is asked about and never removed.
TEST_F(BrowserManifests, ForeignManifestsAreAskedAboutAndNeverRemoved) {
  const struct {
    const char* text;  // nullptr: no file
    Manifest state;
    const char* points;
  } cases[] = {
      {nullptr, Manifest::none, ""},
      {R"({"name":"org.keepassxc.keepassxc_browser","path":"/usr/bin/keepassxc-proxy"})",
       Manifest::foreign, "/usr/bin/keepassxc-proxy"},
      {R"({"path":"/opt/old/bin/tainik-browser-host"})", Manifest::outdated,
       "/opt/old/bin/tainik-browser-host"},
      {"not json", Manifest::foreign, ""},
      {R"({"path":7})", Manifest::foreign, ""},
      {R"(["tainik-browser-host"])", Manifest::foreign, ""},
      {R"({"path":"/opt/tainik-browser-host-wrapper"})", Manifest::foreign,
       "/opt/tainik-browser-host-wrapper"},
  };
  const Browser& firefox = *find("firefox");
  const fs::path file = manifestPath(firefox, place);
  for (const auto& c : cases) {
    fs::remove(file);
    if (c.text) put(file, c.text);
    const Reading r = readManifest(file, place.host);
    EXPECT_EQ(r.state, c.state) << (c.text ? c.text : "none");
    EXPECT_EQ(r.points, c.points) << (c.text ? c.text : "none");

    const bool ours = c.state == Manifest::outdated;
    EXPECT_EQ(remove(firefox, place), ours) << (c.text ? c.text : "none");
    EXPECT_EQ(fs::exists(file), c.text != nullptr && !ours) << (c.text ? c.text : "none");

    if (c.text) put(file, c.text);
    if (c.state == Manifest::foreign) {
      EXPECT_THROW(install(firefox, place, false), VaultError);
      EXPECT_EQ(slurp(file), c.text);
    } else {
      install(firefox, place, false);
    }
    install(firefox, place, true);
    EXPECT_EQ(readManifest(file, place.host).state, Manifest::ours);
    EXPECT_TRUE(remove(firefox, place));
    EXPECT_FALSE(fs::exists(file));
  }
  // Nothing is left beside it: the file was written whole through a temporary one.
  EXPECT_TRUE(fs::is_empty(file.parent_path()));
}

// A manifest folder that cannot be made (a file stands in its place, which stops root too) is
// said with its path; and removing what is not ours there changes nothing.
TEST_F(BrowserManifests, AFolderThatCannotBeWrittenIsSaid) {
  const Browser& chromium = *find("chromium");
  // Nor is a manifest written for a host that is not there.
  const Place elsewhere{place.home, place.configHome, dir / "gone/tainik-browser-host"};
  try {
    install(chromium, elsewhere, false);
    ADD_FAILURE() << "installed for a host that is not there";
  } catch (const VaultError& e) {
    EXPECT_EQ(e.message(), "Не нашёл программу tainik-browser-host: " + elsewhere.host.string());
  }
  EXPECT_FALSE(fs::exists(manifestPath(chromium, place)));

  put(place.configHome / "chromium/NativeMessagingHosts", "not a folder");
  try {
    install(chromium, place, false);
    ADD_FAILURE() << "installed where no folder can be";
  } catch (const VaultError& e) {
    EXPECT_EQ(e.message(),
              "Не удалось записать манифест браузера: " + manifestPath(chromium, place).string());
  }
  EXPECT_FALSE(remove(chromium, place));
  EXPECT_EQ(slurp(place.configHome / "chromium/NativeMessagingHosts"), "not a folder");
}

}  // namespace
}  // namespace tainik::browsers

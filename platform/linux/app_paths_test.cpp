/*
 * Checks the path and host-name rules, mostly on made-up input. The XDG cases get their
 * environment from envOf() instead of the real one, while the resource cases use real folders in a
 * TempDir because existence decides the answer. The password-database and detection cases run
 * against the real user and process.
 */
#include "platform/linux/app_paths.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <map>

#include "base/temp_dir.hpp"

namespace tainik {
namespace {

namespace fs = std::filesystem;

// The lookup owns the map, so it outlives the argument. A variable set to "" comes back as an
// empty string, distinct from an unset one.
EnvLookup envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    if (auto it = vars.find(std::string(name)); it != vars.end()) return it->second;
    return std::nullopt;
  };
}

TEST(AppPaths, XdgFoldersFollowTheEnvironment) {
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    fs::path data;
    fs::path config;
  } cases[] = {
      {"set",
       {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}},
       "/d",
       "/c"},
      {"unset", {{"HOME", "/home/u"}}, "/home/u/.local/share", "/home/u/.config"},
      {"empty",
       {{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}},
       "/home/u/.local/share",
       "/home/u/.config"},
      {"relative is ignored",
       {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "./c"}},
       "/home/u/.local/share",
       "/home/u/.config"},
      {"one of each",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}},
       "/home/u/.local/share",
       "/c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AppPaths paths = appPathsFor("/opt/x/bin/tainik", envOf(c.env));
    EXPECT_EQ(paths.appName, "tainik");
    EXPECT_EQ(paths.dataHome, c.data);
    EXPECT_EQ(paths.configHome, c.config);
  }
}

TEST(AppPaths, WithoutHomeThePasswordDatabaseSaysWhereHomeIs) {
  const passwd* me = ::getpwuid(::getuid());
  ASSERT_NE(me, nullptr);
  // Unset and empty HOME must act alike: both fall through to the password database.
  for (const auto& env : {envOf({}), envOf({{"HOME", ""}})}) {
    const AppPaths paths = appPathsFor("/usr/bin/tainik", env);
    EXPECT_EQ(paths.dataHome, fs::path(me->pw_dir) / ".local/share");
    EXPECT_EQ(paths.configHome, fs::path(me->pw_dir) / ".config");
  }
}

TEST(AppPaths, ResourcesAreTheSharedFolderNamedAfterTheProgramWhenThereIsOne) {
  TempDir tmp;
  // The executables are not created: their paths are used as text, and it is the share folder that
  // is looked up on disk.
  fs::create_directories(tmp / "share/tainik");
  const auto env = envOf({{"HOME", "/home/u"}});
  EXPECT_EQ(appPathsFor(tmp / "bin/tainik", env).resources, tmp / "share/tainik");
  EXPECT_EQ(appPathsFor(tmp / "bin/vault-dev", env).resources, tmp / "share/tainik")
      << "a renamed program still finds the resources";
  // The same executable now gets another answer, as the folder with its own name takes precedence
  // once it exists.
  fs::create_directories(tmp / "share/vault-dev");
  const AppPaths renamed = appPathsFor(tmp / "bin/vault-dev", env);
  EXPECT_EQ(renamed.appName, "vault-dev");
  EXPECT_EQ(renamed.resources, tmp / "share/vault-dev");
  // share/tainik is the last resort and is returned without checking the disk.
  EXPECT_EQ(appPathsFor(tmp / "build/bin/tainik", env).resources, tmp / "build/share/tainik")
      << "the build tree's copy, even before it exists";
}

TEST(AppPaths, DetectsTheRunningProgram) {
  const AppPaths paths = detectAppPaths();
  // This is the test binary's own name, read through /proc/self/exe. The folders depend on the
  // machine, so the test asks just that they are absolute.
  EXPECT_EQ(paths.appName, "tainik_platform_linux_tests");
  EXPECT_TRUE(paths.dataHome.is_absolute());
  EXPECT_TRUE(paths.configHome.is_absolute());
}

// In the CRLF row the value ends at the carriage return after the closing quote. Rows without a
// final newline cover the last line of a text.
TEST(ComputerName, PrettyHostnameIsReadLikeAShellAssignment) {
  const struct {
    const char* text;
    std::optional<std::string> name;
  } cases[] = {
      {"PRETTY_HOSTNAME=Studio\n", "Studio"},
      {"PRETTY_HOSTNAME=\"Anna's Laptop\"\nICON_NAME=computer-laptop\n", "Anna's Laptop"},
      {"CHASSIS=laptop\nPRETTY_HOSTNAME='Ноутбук \"Ани\"'", "Ноутбук \"Ани\""},
      {"PRETTY_HOSTNAME=Anna\\'s\\ Mac\n", "Anna's Mac"},
      {"PRETTY_HOSTNAME=\"a \\\"b\\\"\"\r\n", "a \"b\""},
      {"  PRETTY_HOSTNAME=Indented", "Indented"},
      {"PRETTY_HOSTNAME=Old\nPRETTY_HOSTNAME=New\n", "New"},
      {"# PRETTY_HOSTNAME=Commented\n", std::nullopt},
      {"PRETTY_HOSTNAME=\n", std::nullopt},
      {"PRETTY_HOSTNAME=\"\"\n", std::nullopt},
      {"HOSTNAME=box\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(prettyHostname(c.text), c.name);
  }
}

}  // namespace
}  // namespace tainik

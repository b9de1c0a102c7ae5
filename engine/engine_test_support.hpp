#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/error_text.hpp"
#include "base/temp_dir.hpp"
#include "engine/testing/engine_fixture.hpp"

namespace tainik {

inline constexpr const char* kMasterPassword = "correct horse";

// An engine over in-memory services and a manual loop, with its data in a temp folder.
class EngineTest : public ::testing::Test, public EngineFixture {
 protected:
  EngineTest() { resources = tmp.path() / "resources"; }

  Engine& engine() {
    if (!engine_) {
      EngineSetup setup = setupUnder(tmp.path());
      for (const auto& [name, value] : environment) setup.environment[name] = value;
      setup.paths.resources = resources;
      setup.files = files;
      setup.iconFetch = [this](const std::string& url, std::size_t) {
        iconFetches.push_back(url);
        return std::optional<std::string>();
      };
      engine_ = std::make_unique<Engine>(services(), setup);
      engine_->changed = [this] { ++changes; };
      loop.drain();
    }
    return *engine_;
  }

  // Runs an asynchronous engine operation to its end; the refusal's message, or "".
  template <typename Start>
  std::string finish(Start start) {
    std::optional<std::string> result;
    start([&](std::exception_ptr error) { result = error ? errorText(error, "") : ""; });
    loop.drain();
    EXPECT_TRUE(result.has_value()) << "the operation never answered";
    return result.value_or("<no answer>");
  }

  Engine& created() {
    EXPECT_EQ(finish([&](auto done) { engine().create(kMasterPassword, done); }), "");
    return engine();
  }

  TempDir tmp;
  std::filesystem::path resources;
  std::map<std::string, std::string> environment;
  FileSystem* files = nullptr;  // the vault file's; the real one when null
  int changes = 0;
  // Every web address an icon lookup asked for; no site answers.
  std::vector<std::string> iconFetches;

 private:
  std::unique_ptr<Engine> engine_;
};

}  // namespace tainik

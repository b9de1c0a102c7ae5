#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/temp_dir.hpp"
#include "engine/engine.hpp"
#include "platform/memory/manual_loop.hpp"
#include "platform/memory/memory_platform.hpp"

namespace tainik {

inline constexpr const char* kMasterPassword = "correct horse";

// An engine over in-memory services and a manual loop, with its data in a temp folder.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest() { resources = tmp.path() / "resources"; }

  Engine& engine() {
    if (!engine_) {
      EngineSetup setup;
      setup.environment = environment;
      setup.paths = AppPaths{"tainik", tmp / "data-home", tmp / "config-home", resources};
      setup.files = files;
      setup.iconFetch = [this](const std::string& url, std::size_t) {
        iconFetches.push_back(url);
        return std::optional<std::string>();
      };
      if (!setup.environment.count("VAULT_SUPPORT")) {
        setup.environment["VAULT_SUPPORT"] = (tmp / "support").string();
      }
      engine_ = std::make_unique<Engine>(
          EngineServices{loop, secrets, clipboard, qrReader, signals,
                         [this](const std::string& suite) {
                           suites.push_back(suite);
                           auto store = std::make_unique<MemorySettings>();
                           settings = store.get();
                           return store;
                         }},
          setup);
      engine_->changed = [this] { ++changes; };
      loop.drain();
    }
    return *engine_;
  }

  // Runs an asynchronous engine operation to its end; the refusal's message, or "".
  template <typename Start>
  std::string finish(Start start) {
    std::optional<std::string> result;
    start([&](std::exception_ptr error) {
      result = "";
      if (!error) return;
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        result = e.what();
      }
    });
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
  ManualLoop loop;
  MemorySecretStore secrets{loop};
  MemoryClipboard clipboard;
  FixedQrReader qrReader;
  ManualSessionSignals signals;
  std::vector<std::string> suites;
  MemorySettings* settings = nullptr;
  int changes = 0;
  // Every web address an icon lookup asked for; no site answers.
  std::vector<std::string> iconFetches;

 private:
  std::unique_ptr<Engine> engine_;
};

}  // namespace tainik

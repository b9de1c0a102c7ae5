#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "platform/memory/manual_loop.hpp"
#include "platform/memory/memory_local_server.hpp"
#include "platform/memory/memory_platform.hpp"

namespace tainik {

// The desktop an engine runs on outside the app: in-memory services and a manual loop. Shared by
// the tests, the benchmarks and the fuzz targets, so none wires an engine by hand. Outlives the
// engines made over it.
struct EngineFixture {
  ManualLoop loop;
  MemorySecretStore secrets{loop};
  MemoryClipboard clipboard;
  FixedQrReader qrReader;
  ManualSessionSignals signals;
  MemoryLocalServer browserSocket;     // the browsers' hosts, played by the tests
  std::vector<std::string> suites;     // every settings suite the engines opened
  MemorySettings* settings = nullptr;  // the store last opened

  EngineServices services() {
    return EngineServices{loop,
                          secrets,
                          clipboard,
                          qrReader,
                          signals,
                          [this](const std::string& suite) {
                            suites.push_back(suite);
                            auto store = std::make_unique<MemorySettings>();
                            settings = store.get();
                            return store;
                          },
                          &browserSocket};
  }

  // An engine whose folders are all under `root`, the vault in root/support, and for which no
  // web site answers an icon lookup.
  static EngineSetup setupUnder(const std::filesystem::path& root) {
    EngineSetup setup;
    setup.environment["VAULT_SUPPORT"] = (root / "support").string();
    setup.paths = AppPaths{"tainik", root / "data-home", root / "config-home", root / "resources"};
    setup.iconFetch = [](const std::string&, std::size_t) { return std::optional<std::string>(); };
    return setup;
  }
};

}  // namespace tainik

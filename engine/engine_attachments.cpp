/*
 * Starts the transfer of attached files for a signed-in, unlocked vault, one run at a time, and
 * reports its outcome through the same state and error text as the record sync.
 */
#include "base/error_text.hpp"
#include "engine/engine.hpp"
#include "service/file_sync.hpp"

namespace tainik {

void Engine::syncAttachments() {
  if (!hub_ || vault.locked() || filesSyncing_) return;
  filesSyncing_ = true;
  syncState_ = "syncing";
  syncFiles(vault, loop_, std::make_shared<HubRecords>(hub_),
            (hubConfig_ ? hubConfig_->url : std::string()) + "|" +
                defaults_->string("email").value_or(""),
            alive_, [this](Outcome<FileSyncResult> outcome) {
              filesSyncing_ = false;
              if (outcome.ok()) {
                // Only "syncing" turns to "idle": if the user signed out meanwhile, "off" stays.
                if (syncState_ == "syncing") syncState_ = "idle";
                // The files' position; should it not be written, the next run downloads a few
                // pieces again.
                if (vault.unsaved()) {
                  try {
                    vault.persist();
                  } catch (const VaultError&) {
                  }
                }
              } else {
                // The previous error text is handed over too, as in the record sync.
                syncState_ = "error";
                syncError_ = errorText(failureOf(outcome), syncError_);
              }
              update();
            });
}

}  // namespace tainik

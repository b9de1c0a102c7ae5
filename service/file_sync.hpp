#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/loop.hpp"
#include "service/record_service.hpp"
#include "vault/vault.hpp"

namespace tainik {

// What one run of the attached files' sync did.
struct FileSyncResult {
  std::int64_t pushed = 0;  // files sent
  std::int64_t pulled = 0;  // files that arrived whole
};

// The attached files travel apart from the items, in the collection "files": each content's
// sealed text is cut into pieces of kFilePiece characters, one record each, with the id
// "<file id>.<piece>.<pieces>": each under the service's limit for one record (160 KB), so a
// 20 MB file is some 210 records, sent and fetched kFilePiecesAtOnce at a time (8 MB, well under
// the service's 16 MB for a request). The pieces are only ever sealed text: the service sees
// no more than sizes. A run, after the items' sync and while the vault is unlocked:
//  1. sends every content this device holds and has not sent yet (noted in files/sent-*);
//  2. downloads the collection's new pieces from its cursor into files/pieces/;
//  3. puts together each content an item lists and this device lacks, once all its pieces are
//     there and it opens under the item's file key, written durably; its pieces then go.
// Before that, the pieces of contents removed here (files/gone) are replaced on the account by
// tombstones, which free the quota; a device that pulls them removes the pieces, and the
// content when none of its items lists the file any more.
// Network and disk work run on a worker; the plan is made and the cursor kept on the loop. A
// full account is refused by the service as any push is ("Учётная запись заполнена…"), and
// that is the run's error.
inline constexpr std::size_t kFilePiece = 128 * 1024;
inline constexpr std::size_t kFilePiecesAtOnce = 64;
inline constexpr std::string_view kFilesColl = "files";
// What was sent is noted per account (`account` names it, say its login), so that after a
// sign-in to another account every content goes there too.
void syncFiles(Vault& vault, Loop& loop, std::shared_ptr<const RecordService> service,
               std::string_view account, std::weak_ptr<char> alive,
               std::function<void(Outcome<FileSyncResult>)> done);

}  // namespace tainik

#include "shell/app/desktop/file_opener.hpp"

#include <gio/gio.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "base/file.hpp"

namespace tainik {

FileOpener::~FileOpener() { removeAll(); }

void FileOpener::open(const std::string& name, const SecretBytes& content) {
  const char* runtime = g_get_user_runtime_dir();
  std::string pattern =
      std::string(runtime != nullptr ? runtime : g_get_tmp_dir()) + "/tainik-open-XXXXXX";
  if (g_mkdtemp_full(pattern.data(), 0700) == nullptr) return;
  const std::filesystem::path folder(pattern);
  // The name a file was attached under, without anything that would lead out of the folder.
  std::string safe = std::filesystem::path(name).filename().string();
  if (safe.empty() || safe == "." || safe == "..") safe = "file";
  const std::filesystem::path path = folder / safe;
  folders_.push_back(folder);
  struct Later {
    FileOpener* opener;
    std::filesystem::path folder;
  };
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kKeepSeconds,
      [](void* data) -> gboolean {
        const auto* later = static_cast<Later*>(data);
        later->opener->remove(later->folder);
        return G_SOURCE_REMOVE;
      },
      new Later{this, folder}, [](void* data) { delete static_cast<Later*>(data); });
  if (!writeFileDurably(
          path, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()))) {
    return;
  }
  chmod(path.c_str(), 0400);  // read-only: an edit in the handler must not look as if it saved
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return;
  GError* error = nullptr;
  // A missing handler is the desktop's to report; the copy goes at its time all the same.
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) g_clear_error(&error);
  g_free(uri);
}

void FileOpener::remove(const std::filesystem::path& folder) {
  const auto found = std::find(folders_.begin(), folders_.end(), folder);
  if (found == folders_.end()) return;  // gone already (the vault locked)
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  folders_.erase(found);
}

void FileOpener::removeAll() {
  while (!folders_.empty()) remove(folders_.front());
}

}  // namespace tainik

#include "shell/app/desktop/file_opener.hpp"

#include <gio/gio.h>
#include <glib.h>
#include <sys/stat.h>

#include <system_error>

#include "base/file.hpp"

namespace tainik {

FileOpener::~FileOpener() {
  while (!folders_.empty()) removeOldest();
}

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
  g_timeout_add_seconds(kKeepSeconds, &FileOpener::removeLater, this);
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

int FileOpener::removeLater(void* self) {
  static_cast<FileOpener*>(self)->removeOldest();
  return G_SOURCE_REMOVE;
}

void FileOpener::removeOldest() {
  if (folders_.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(folders_.front(), error);
  folders_.erase(folders_.begin());
}

}  // namespace tainik

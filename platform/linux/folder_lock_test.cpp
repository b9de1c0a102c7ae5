/*
 * Checks that a folder lock shuts out every second holder, narrows the folder's mode, reports why
 * it was refused and still works on read-only media. Forked children stand in for a second program
 * and report back only through their exit code, since a gtest failure recorded in a child would
 * never reach the parent. Each test works in its own temporary folder.
 */
#include "platform/linux/folder_lock.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/file.hpp"
#include "base/temp_dir.hpp"

namespace tainik {
namespace {

namespace fs = std::filesystem;

// Runs `body` in a forked child and returns its exit code, so a test can act as another
// process without starting a program.
template <typename Body>
int inChild(Body body) {
  const pid_t pid = ::fork();
  // _exit() ends the child here, without running the parent's exit handlers or flushing its copied
  // output buffers a second time.
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives -1, which matches no code a body returns.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FolderLock, OneHolderAtATime) {
  TempDir tmp;
  const fs::path folder = tmp / "data/tainik";
  const auto tryInOtherProcess = [&] {
    return inChild([&] { return FolderLock::acquire(folder) ? 0 : 1; });
  };
  {
    auto lock = FolderLock::acquire(folder);
    ASSERT_TRUE(lock);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder / ".lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(tryInOtherProcess(), 1);
    FolderLock::Refusal why{};
    // flock() belongs to the open file, not the process, and acquire() opens .lock anew, so even
    // its own process is refused.
    EXPECT_FALSE(FolderLock::acquire(folder, &why)) << "a second copy in the same process too";
    EXPECT_EQ(why, FolderLock::Refusal::kInUse);
    EXPECT_FALSE(lock->readOnly());

    FolderLock moved = std::move(*lock);
    // The moved-from lock holds -1, so destroying it closes nothing.
    lock.reset();
    EXPECT_EQ(tryInOtherProcess(), 1) << "the lock travels with a move";
  }
  EXPECT_EQ(tryInOtherProcess(), 0) << "released when dropped";
  EXPECT_TRUE(FolderLock::acquire(folder));
}

TEST(FolderLock, AnOpenFolderIsNarrowedToItsOwner) {
  TempDir tmp;
  for (const mode_t mode : {0755, 0711, 0770, 0777}) {
    const fs::path folder = tmp / ("data" + std::to_string(mode));
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // mkdir() filters its mode through the umask; chmod() sets it exactly. For 0711, the bits
    // under 0077 are 0011, enough to trigger narrowing.
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    ASSERT_TRUE(FolderLock::acquire(folder));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << std::oct << mode;
  }
}

TEST(FolderLock, AFolderThatCannotBeMadeGivesNoLock) {
  TempDir tmp;
  ASSERT_TRUE(writeFileDurably(tmp / "file", ""));
  FolderLock::Refusal why{};
  EXPECT_FALSE(FolderLock::acquire(tmp / "file/data", &why));
  EXPECT_EQ(why, FolderLock::Refusal::kCannotCreate);
}

TEST(FolderLock, AReadOnlyFolderIsLockedReadOnly) {
  TempDir tmp;
  constexpr int kCannotMount = 77;
  // In a child with a mount namespace of its own, so the read-only tmpfs is nobody else's.
  const int result = inChild([&] {
    // Mounts must be private before the tmpfs is added, or it could propagate out of the child's
    // namespace.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", tmp.path().c_str(), "tmpfs", 0, "size=1m") != 0) {
      return kCannotMount;
    }
    // One folder that was used before (it has its .lock), one that never was.
    if (!FolderLock::acquire(tmp / "used") || !makePrivateDirs(tmp / "bare")) return 1;
    // The lock taken on "used" was a temporary and is already closed; a file still open for
    // writing would make this remount fail.
    if (::mount(nullptr, tmp.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return kCannotMount;
    }
    // "used" is locked through its .lock, "bare" through the folder itself.
    for (const char* name : {"used", "bare"}) {
      auto lock = FolderLock::acquire(tmp / name);
      if (!lock || !lock->readOnly()) return 2;
      FolderLock::Refusal why{};
      if (FolderLock::acquire(tmp / name, &why) || why != FolderLock::Refusal::kInUse) return 3;
    }
    FolderLock::Refusal why{};
    if (FolderLock::acquire(tmp / "missing", &why) || why != FolderLock::Refusal::kCannotCreate) {
      return 4;
    }
    return 0;
  });
  if (result == kCannotMount) GTEST_SKIP() << "cannot mount a tmpfs here (needs root and mounts)";
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace tainik

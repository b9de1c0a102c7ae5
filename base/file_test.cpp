/*
 * Runs the durable write, the clean-up of stale temporaries and the reading functions on the real
 * file system, each test in a TempDir of its own. Failures are provoked with real obstacles, such
 * as a folder in the target's place, and counting the entries of the folder shows whether a
 * temporary was left over. One test kills a writing child process again and again to look for a
 * torn file.
 */
#include "base/file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "base/temp_dir.hpp"

namespace tainik {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

// Counts hidden entries too, which matters because the temporaries' names begin with a dot.
std::size_t filesIn(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

TEST(DurableWrite, CreatesPrivateFoldersAndFile) {
  TempDir tmp;
  const fs::path file = tmp / "a/b/vault.json";
  ASSERT_TRUE(writeFileDurably(file, "one"));
  EXPECT_EQ(readFile(file), "one");
  EXPECT_EQ(modeOf(tmp / "a"), 0700u);
  EXPECT_EQ(modeOf(tmp / "a/b"), 0700u);
  EXPECT_EQ(modeOf(file), 0600u);

  ASSERT_TRUE(writeFileDurably(file, "two"));
  EXPECT_EQ(readFile(file), "two");
  EXPECT_EQ(filesIn(tmp / "a/b"), 1u) << "no temporary file is left behind";
}

TEST(DurableWrite, FailureLeavesTheOldContentAndNoTemporaryFile) {
  TempDir tmp;
  // A folder where the file should be: the final rename fails after the data was written.
  fs::create_directory(tmp / "vault.json");
  EXPECT_FALSE(writeFileDurably(tmp / "vault.json", "new"));
  EXPECT_TRUE(fs::is_directory(tmp / "vault.json"));
  EXPECT_EQ(filesIn(tmp.path()), 1u);

  // A parent that is a file cannot become a folder.
  ASSERT_TRUE(writeFileDurably(tmp / "plain", "x"));
  EXPECT_FALSE(writeFileDurably(tmp / "plain/vault.json", "new"));
  EXPECT_EQ(readFile(tmp / "plain"), "x");
}

TEST(DurableWrite, InPiecesUntilAPieceFails) {
  TempDir tmp;
  const fs::path file = tmp / "vault.json";
  // The producer stops with ENOSPC before piece `failAt`; -1 matches no index, so all three pieces
  // are written. With 2, two pieces have already gone to the temporary file when the error comes.
  const auto pieces = [](int failAt) {
    return [failAt](const Append& append) {
      for (int i = 0; i < 3; ++i) {
        if (i == failAt) return ENOSPC;
        if (const int error = append("piece" + std::to_string(i) + ";"); error != 0) return error;
      }
      return 0;
    };
  };
  ASSERT_EQ(writeDurably(FileSystem::system(), file, pieces(-1)), 0);
  EXPECT_EQ(readFile(file), "piece0;piece1;piece2;");
  EXPECT_EQ(writeDurably(FileSystem::system(), file, pieces(2)), ENOSPC);
  EXPECT_EQ(readFile(file), "piece0;piece1;piece2;") << "the old content stays whole";
  EXPECT_EQ(filesIn(tmp.path()), 1u) << "no temporary file is left behind";
}

TEST(DurableWrite, KilledWriterLeavesOldOrNewFileWhole) {
  TempDir tmp;
  const fs::path file = tmp / "vault.json";
  // Large enough that a write takes a while, so kills land in the middle of one.
  const std::string a(4 << 20, 'a');
  const std::string b(4 << 20, 'b');
  ASSERT_TRUE(writeFileDurably(file, a));
  // The fixed seed gives the same sequence of delays in every run, though not the same kill
  // points.
  std::mt19937 rng(7);
  for (int round = 0; round < 12; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never leaves this loop; it begins with `b`, so the first completed write changes
      // the file.
      for (int i = 0;; ++i) writeFileDurably(file, i % 2 ? a : b);
    }
    ::usleep(std::uniform_int_distribution<useconds_t>(1000, 40000)(rng));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const auto content = readFile(file);
    ASSERT_TRUE(content);
    EXPECT_TRUE(*content == a || *content == b) << "round " << round << ": torn file";
  }
  // Its name does not begin with ".vault.json.", so cleaning up after `file` must leave it alone.
  // The killed children's locks went with them, which makes their temporaries removable.
  writeFileDurably(tmp / "other.json", "keep");
  removeStaleTemporaries(file);
  EXPECT_EQ(filesIn(tmp.path()), 2u) << "only the two real files remain";
  EXPECT_EQ(readFile(file)->size(), a.size());
}

TEST(DurableWrite, KeepsTheReplacedFileAsBackup) {
  TempDir tmp;
  const fs::path file = tmp / "vault.json";
  ASSERT_EQ(writeDurably(FileSystem::system(), file, "one", true), 0);
  // Nothing was there to link on the first write, so no backup appears. After the third, "two" is
  // the file last replaced and "one" is gone.
  EXPECT_FALSE(fs::exists(backupPath(file)));
  ASSERT_EQ(writeDurably(FileSystem::system(), file, "two", true), 0);
  ASSERT_EQ(writeDurably(FileSystem::system(), file, "three", true), 0);
  EXPECT_EQ(readFile(file), "three");
  EXPECT_EQ(readFile(tmp / "vault.json.bak"), "two");
  EXPECT_EQ(modeOf(backupPath(file)), 0600u);
  EXPECT_EQ(filesIn(tmp.path()), 2u);
}

TEST(DurableWrite, ReportsWhyItFailed) {
  TempDir tmp;
  ASSERT_TRUE(writeFileDurably(tmp / "plain", "x"));
  // mkdir says EEXIST for the plain file, which makeDirs lets through, and its final folder check
  // then gives ENOTDIR.
  EXPECT_EQ(writeDurably(FileSystem::system(), tmp / "plain/vault.json", "new"), ENOTDIR);
  fs::create_directory(tmp / "vault.json");
  EXPECT_EQ(writeDurably(FileSystem::system(), tmp / "vault.json", "new"), EISDIR);
}

TEST(DurableWrite, StaleTemporariesGoButALiveWritersStays) {
  TempDir tmp;
  const fs::path file = tmp / "settings.json";
  int error = 0;
  auto live = FileSystem::system().createTemporary(tmp.path(), ".settings.json.", error);
  ASSERT_TRUE(live);
  auto stale = FileSystem::system().createTemporary(tmp.path(), ".settings.json.", error);
  ASSERT_TRUE(stale);
  stale->close();  // as when its process was killed
  removeStaleTemporaries(file);
  EXPECT_TRUE(fs::exists(live->path())) << "another process is still writing it";
  EXPECT_FALSE(fs::exists(stale->path()));
  live->close();
  removeStaleTemporaries(file);
  EXPECT_EQ(filesIn(tmp.path()), 0u);
}

TEST(ReadFile, RefusesWhatIsNotARegularFile) {
  TempDir tmp;
  EXPECT_FALSE(readFile(tmp / "missing"));
  EXPECT_FALSE(readFile(tmp.path()));
  ASSERT_TRUE(writeFileDurably(tmp / "empty", ""));
  EXPECT_EQ(readFile(tmp / "empty"), "");
}

TEST(ReadFile, InBlocks) {
  TempDir tmp;
  std::string big(2 * 1024 * 1024 + 5, 'x');
  // The first byte of the second 1 MiB block, so a block repeated or out of place would show in
  // the comparison.
  big[1024 * 1024] = 'y';
  ASSERT_TRUE(writeFileDurably(tmp / "big", big));
  std::string read;
  int pieces = 0;
  const auto collect = [&](std::string_view piece) {
    ++pieces;
    read += piece;
  };
  EXPECT_EQ(FileSystem::system().readPieces(tmp / "big", collect), 0);
  EXPECT_EQ(read, big);
  // Two full blocks of 1 MiB and one of 5 bytes.
  EXPECT_EQ(pieces, 3);
  EXPECT_EQ(FileSystem::system().readPieces(tmp / "missing", collect), ENOENT);
  EXPECT_EQ(FileSystem::system().readPieces(tmp.path(), collect), EISDIR);
  // Both failures come before the first read, so `collect` was not called again.
  EXPECT_EQ(pieces, 3);
}

}  // namespace
}  // namespace tainik

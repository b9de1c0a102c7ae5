// Durable writes over a file system that fails, fills up or loses power at every step.
#include "platform/memory/memory_file_system.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/file.hpp"

namespace tainik {
namespace {

using Op = MemoryFileSystem::Op;
const std::filesystem::path kFile = "/data/tainik/vault.json";
const std::filesystem::path kBackup = "/data/tainik/vault.json.bak";

// The folder holds only the file and its backup: no temporary is left over.
void expectNoTemporaries(const MemoryFileSystem& files) {
  for (const auto& path : files.files()) {
    EXPECT_TRUE(path == kFile || path == kBackup) << "left behind: " << path;
  }
}

TEST(DurableWriteFaults, AFailedStepReportsItsErrorAndKeepsTheOldFile) {
  struct Case {
    Op op;
    int error;
  };
  for (const Case c :
       {Case{Op::kMakeDirs, EACCES}, Case{Op::kCreate, EROFS}, Case{Op::kAppend, ENOSPC},
        Case{Op::kAppend, EDQUOT}, Case{Op::kSync, EIO}, Case{Op::kRename, EACCES}}) {
    SCOPED_TRACE(static_cast<int>(c.op));
    MemoryFileSystem files;
    if (c.op != Op::kMakeDirs) files.put(kFile, "old");
    files.fail(c.op, c.error, -1);
    EXPECT_EQ(writeDurably(files, kFile, "new", true), c.error);
    EXPECT_EQ(files.contents(kFile),
              c.op == Op::kMakeDirs ? std::nullopt : std::optional<std::string>("old"));
    expectNoTemporaries(files);
    files.heal();
    EXPECT_EQ(writeDurably(files, kFile, "new", true), 0) << "the next write goes through";
    EXPECT_EQ(files.contents(kFile), "new");
  }
}

TEST(DurableWriteFaults, ABackupThatCannotBeMadeDoesNotFailTheWrite) {
  for (const Op op : {Op::kLink, Op::kRename}) {
    MemoryFileSystem files;
    files.put(kFile, "old");
    files.fail(op, EIO);  // the first link, or the rename over the old backup
    EXPECT_EQ(writeDurably(files, kFile, "new", true), 0);
    EXPECT_EQ(files.contents(kFile), "new");
    expectNoTemporaries(files);
  }
}

TEST(DurableWriteFaults, TheBackupIsThePreviousFile) {
  MemoryFileSystem files;
  EXPECT_EQ(writeDurably(files, kFile, "one", true), 0);
  EXPECT_FALSE(files.contents(kBackup)) << "nothing was replaced yet";
  EXPECT_EQ(writeDurably(files, kFile, "two", true), 0);
  EXPECT_EQ(files.contents(kBackup), "one");
  EXPECT_EQ(writeDurably(files, kFile, "three", true), 0);
  EXPECT_EQ(files.contents(kBackup), "two");
  EXPECT_EQ(writeDurably(files, kFile, "four"), 0);
  EXPECT_EQ(files.contents(kBackup), "two") << "only asked-for backups";
  ASSERT_EQ(files.remove(kFile), 0);
  EXPECT_EQ(writeDurably(files, kFile, "five", true), 0);
  EXPECT_EQ(files.contents(kBackup), "two") << "kept when there was no file to replace";
}

TEST(DurableWriteFaults, AFullDiskFailsUntilThereIsRoomAgain) {
  MemoryFileSystem files;
  files.put(kFile, std::string(1000, 'a'));
  files.setCapacity(1500);
  EXPECT_EQ(writeDurably(files, kFile, std::string(1000, 'b'), true), ENOSPC);
  EXPECT_EQ(files.contents(kFile), std::string(1000, 'a'));
  expectNoTemporaries(files);
  EXPECT_EQ(writeDurably(files, kFile, std::string(400, 'c'), true), 0) << "a smaller one fits";
  files.setCapacity(std::nullopt);
  EXPECT_EQ(writeDurably(files, kFile, std::string(1000, 'b'), true), 0);
}

TEST(DurableWriteFaults, ReadOnlyRefusesEveryChange) {
  MemoryFileSystem files;
  files.put(kFile, "old");
  files.setReadOnly(true);
  EXPECT_EQ(writeDurably(files, kFile, "new", true), EROFS);
  EXPECT_EQ(files.read(kFile).data, "old") << "reading still works";
}

// A power cut after any step of a write leaves the old file or the new one, each whole, and a
// backup that is one of the files written before.
TEST(DurableWriteFaults, APowerCutAtAnyStepLeavesAWholeFile) {
  // The steps of a write, in the order it takes them.
  const std::vector<Op> steps{Op::kCreate, Op::kAppend, Op::kSync,
                              Op::kLink,   Op::kRename, Op::kSyncDir};
  for (std::size_t cut = 0; cut < steps.size(); ++cut) {
    SCOPED_TRACE(cut);
    MemoryFileSystem files;
    ASSERT_EQ(writeDurably(files, kFile, "one", true), 0);
    ASSERT_EQ(writeDurably(files, kFile, "two", true), 0);
    // The cut comes where this step would have run: it and every later step never happen.
    for (std::size_t s = cut; s < steps.size(); ++s) files.fail(steps[s], EIO, -1);
    writeDurably(files, kFile, "three", true);
    files.crash();
    const auto main = files.contents(kFile);
    ASSERT_TRUE(main);
    EXPECT_TRUE(*main == "two" || *main == "three") << *main;
    const auto backup = files.contents(kBackup);
    ASSERT_TRUE(backup) << "there is always a backup once there was one";
    EXPECT_TRUE(*backup == "one" || *backup == "two") << *backup;
  }
}

TEST(DurableWriteFaults, AFlushedWriteSurvivesAPowerCut) {
  MemoryFileSystem files;
  ASSERT_EQ(writeDurably(files, kFile, "one", true), 0);
  ASSERT_EQ(writeDurably(files, kFile, "two", true), 0);
  files.crash();
  EXPECT_EQ(files.contents(kFile), "two");
  EXPECT_EQ(files.contents(kBackup), "one");
  expectNoTemporaries(files);
}

TEST(MemoryFileSystem, UnsyncedDataAndNamesAreLostInACrash) {
  MemoryFileSystem files;
  files.makeDirs("/d");
  int error = 0;
  auto writer = files.createTemporary("/d", ".t.", error);
  ASSERT_TRUE(writer);
  writer->append("synced");
  writer->sync();
  writer->append(" and not");
  EXPECT_EQ(files.rename(writer->path(), "/d/f"), 0);
  files.syncDir("/d");
  EXPECT_EQ(files.contents("/d/f"), "synced and not");
  files.link("/d/f", "/d/g");  // never made durable
  files.crash();
  EXPECT_EQ(files.contents("/d/f"), "synced");
  EXPECT_FALSE(files.contents("/d/g"));
}

}  // namespace
}  // namespace tainik

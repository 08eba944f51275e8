// SPDX-License-Identifier: MIT
// The locks on files that another directory reaches too. Two TextFile
// objects stand for two runs: each opens its own descriptors, and flock
// keeps descriptors of two opens apart as it keeps two processes apart.
#include "services/files/file_locks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "services/files/text_file.h"
#include "support/fault_file_system.h"
#include "support/raised_failure.h"
#include "support/run_files.h"

namespace subforge {
namespace {

namespace fs = std::filesystem;
using testing::CurrentScratchDir;
using testing::FaultFileSystem;
using testing::fileContent;
using testing::FsCall;
using testing::writeFile;

std::optional<RunEnd> failureOf(const std::function<void()>& operation) {
  return testing::raisedFailure(operation);
}

std::string causeLine(const RunEnd& end) {
  std::array<char, FailureCause::kLineRoom> line;
  return {line.data(), end.cause.formatLine("subforge", "", line)};
}

// Whether another open of `path` could take the lock now.
bool lockFree(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// The current directory is scratch/work; "common" beside it is what two
// station directories share.
class FileLocksTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(common()); }
  fs::path common() const { return scratch_ / "common"; }

  CurrentScratchDir scratch_{"locks", "work"};
  FaultFileSystem fs;
  TextFile first{fs};
};

// Every file of the run is locked by the first run for as long as it
// lives, whatever reaches it: a link, a second name, or its plain name; a
// missing one is created to be locked. A second run is refused with 70 and
// the cause names the file.
TEST_F(FileLocksTest, EveryFileIsLockedForTheRun) {
  writeFile(common() / "XE", "shared\r\n");
  fs::create_symlink("../common/XE", "XE");
  writeFile(common() / "TX", "shared\r\n");
  fs::create_hard_link(common() / "TX", "TX");
  writeFile("AL", "plain\r\n");
  for (const char* name : {"XE", "TX", "AL", "MISSING"}) first.lockForRun(name);
  EXPECT_EQ(fs.heldLocks(), 4);
  for (const fs::path& path :
       {common() / "XE", common() / "TX", fs::path("AL"), fs::path("MISSING")})
    EXPECT_FALSE(lockFree(path)) << path;
  EXPECT_EQ(fileContent("MISSING"), "");

  TextFile second{fs};
  for (const char* name : {"XE", "TX", "AL", "MISSING"}) {
    SCOPED_TRACE(name);
    const std::optional<RunEnd> refused = failureOf([&] { second.lockForRun(name); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->number, 70);
    EXPECT_EQ(causeLine(*refused),
              "subforge: " + std::string(name) + ": refused: another run holds the lock on it\n");
  }
  EXPECT_EQ(fileContent(common() / "XE"), "shared\r\n");
  EXPECT_EQ(fileContent(common() / "TX"), "shared\r\n");
  EXPECT_EQ(fileContent("AL"), "plain\r\n");
}

// A run whose XE is a link to another station directory's plain XE holds
// that file; the run in that directory, which reaches it by its plain name,
// is refused before it writes, and so is a run that starts there first.
TEST_F(FileLocksTest, APlainFileReachedFromElsewhereThroughALinkIsHeld) {
  writeFile(common() / "XE", "H\r\n");
  fs::create_symlink("../common/XE", "XE");
  const fs::path work = fs::current_path();
  for (const bool linkedRunFirst : {true, false}) {
    SCOPED_TRACE(linkedRunFirst ? "the run through the link first" : "the plain run first");
    FaultFileSystem runsFs;
    TextFile linked{runsFs};
    TextFile plain{runsFs};
    const auto lockPlain = [&] {
      ASSERT_EQ(chdir(common().c_str()), 0);
      const std::optional<RunEnd> refused = failureOf([&] { plain.lockForRun("XE"); });
      ASSERT_EQ(chdir(work.c_str()), 0);
      if (linkedRunFirst) {
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->number, 70);
      } else {
        EXPECT_EQ(refused, std::nullopt);
      }
    };
    if (!linkedRunFirst) lockPlain();
    const std::optional<RunEnd> refused = failureOf([&] { linked.lockForRun("XE"); });
    EXPECT_EQ(refused.has_value(), !linkedRunFirst);
    if (linkedRunFirst) lockPlain();
  }
  EXPECT_EQ(fileContent(common() / "XE"), "H\r\n");
}

// What is not a regular file at a name stops the run with 75 when the name
// is looked at, before anything is written: a FIFO (which no open waits
// for), a directory, a socket, a device behind a link. Among several names,
// such a name stops the look before any missing file is created.
TEST_F(FileLocksTest, WhatIsNotARegularFileStopsTheRun) {
  ASSERT_EQ(mkfifo("PR", 0666), 0);
  fs::create_directory("V1");
  const int socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(socketFd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "SK");
  ASSERT_EQ(::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  fs::create_symlink("/dev/null", "DV");
  for (const char* name : {"PR", "V1", "SK", "DV"}) {
    SCOPED_TRACE(name);
    const std::optional<RunEnd> refused = failureOf([&] { first.lockForRun(name); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->number, 75);
    EXPECT_EQ(causeLine(*refused),
              "subforge: " + std::string(name) + ": refused: not a regular file\n");
  }
  ::close(socketFd);

  TextFile second{fs};
  const std::string_view names[] = {"AL", "V1", "AK"};
  const std::optional<RunEnd> refused = failureOf([&] { second.lockForRun(names); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->number, 75);
  EXPECT_FALSE(fs::exists("AL"));
  EXPECT_FALSE(fs::exists("AK"));
}

// A name is looked at once per run; a second name of a file that the run
// holds already does not refuse the run itself.
TEST_F(FileLocksTest, EachNameOnceAndTheRunsOwnSecondNameIsNoConflict) {
  writeFile(common() / "XE", "");
  fs::create_symlink("../common/XE", "XE");
  fs::create_symlink("../common/XE", "ZZ");
  first.lockForRun("XE");
  fs.reset();
  first.lockForRun("xe");  // the same name, upper-cased
  EXPECT_EQ(fs.totalCalls(), 0);
  EXPECT_EQ(failureOf([&] { first.lockForRun("ZZ"); }), std::nullopt);
  EXPECT_EQ(fs.heldLocks(), 1);
  first.open("ZZ", 2, FileMode::Appending);
  first.writeLine(2, "R");
  first.close(2);
  EXPECT_EQ(fileContent(common() / "XE"), "R\r\n");
}

// Once the run has closed its files, every name is free for another run,
// and a name of two bytes (a state file) or of more is looked at and
// locked anew at its next open.
TEST_F(FileLocksTest, AfterCloseAllEveryNameIsLookedAtAnew) {
  writeFile("XE", "");
  writeFile("MY-INFO", "");
  first.lockForRun("XE");
  first.lockForRun("MY-INFO");
  first.closeAll();
  EXPECT_TRUE(lockFree("XE"));
  EXPECT_TRUE(lockFree("MY-INFO"));
  fs.reset();
  first.lockForRun("XE");
  first.lockForRun("MY-INFO");
  EXPECT_GT(fs.totalCalls(), 0);
  EXPECT_FALSE(lockFree("XE"));
  EXPECT_FALSE(lockFree("MY-INFO"));
}

// A link whose file does not exist yet: the file is created empty and
// locked, so that a second run that comes later cannot create and write it
// meanwhile.
TEST_F(FileLocksTest, LinkToAMissingFileCreatesItAndLocksIt) {
  fs::create_symlink("../common/XE", "XE");
  first.lockForRun("XE");
  EXPECT_EQ(fileContent(common() / "XE"), "");
  EXPECT_FALSE(lockFree(common() / "XE"));
}

// Several names at once, as the run looks at its 60 state files: a run
// refused for one of them has created no file behind another's link, and
// the links that lead nowhere get their files only once every existing
// file is locked.
TEST_F(FileLocksTest, RefusedRunCreatesNoFileBehindALink) {
  writeFile(common() / "TX", "");
  fs::create_symlink("../common/TX", "TX");
  fs::create_symlink("../common/AL", "AL");  // leads nowhere yet
  TextFile second{fs};
  second.lockForRun("TX");
  const std::string_view names[] = {"AL", "TX"};
  const std::optional<RunEnd> refused = failureOf([&] { first.lockForRun(names); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->number, 70);
  EXPECT_FALSE(fs::exists(common() / "AL"));

  FaultFileSystem thirdFs;
  TextFile third{thirdFs};
  third.lockForRun(std::span<const std::string_view>(names, 1));
  EXPECT_EQ(fileContent(common() / "AL"), "");
  EXPECT_EQ(thirdFs.heldLocks(), 1);
}

// A linked file that the run meets first when it appends to it (a code
// outside the routing table) is locked at that open; a second run's open
// there is refused with 70 before it writes anything.
TEST_F(FileLocksTest, FirstAppendOfALinkedFileLocksIt) {
  writeFile(common() / "ZZ", "H\r\n");
  fs::create_symlink("../common/ZZ", "ZZ");
  first.open("ZZ", 2, FileMode::Appending);
  first.writeLine(2, "FIRST");
  first.close(2);
  EXPECT_EQ(fs.heldLocks(), 1);

  TextFile second{fs};
  const std::optional<RunEnd> refused =
      failureOf([&] { second.open("ZZ", 2, FileMode::Appending); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->number, 70);
  EXPECT_FALSE(second.isOpen(2));
  EXPECT_EQ(fileContent(common() / "ZZ"), "H\r\nFIRST\r\n");
  second.closeAll();
}

// MY-INFO shared through a link: while one run writes its new file, a
// second run that finds it does not take it for a leftover (which it would
// remove, so that the first run's rename put the second's unfinished file
// in place); it is refused with 70, and the first run's file is the one
// that takes the name. A leftover that no run holds is still removed.
TEST_F(FileLocksTest, ReplacementBeingWrittenElsewhereIsNoLeftover) {
  writeFile(common() / "MY-INFO", "earlier\r\n");
  fs::create_symlink("../common/MY-INFO", "MY-INFO");
  first.open("MY-INFO", 1, FileMode::Replacing);
  first.writeLine(1, "first run");

  TextFile second{fs};
  const std::optional<RunEnd> refused =
      failureOf([&] { second.open("MY-INFO", 1, FileMode::Replacing); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->number, 70);
  EXPECT_EQ(causeLine(*refused),
            "subforge: ../common/MY-INFO.NEW: refused: another run is writing it\n");
  first.close(1);
  EXPECT_EQ(fileContent(common() / "MY-INFO"), "first run\r\n");
  EXPECT_FALSE(fs::exists(common() / "MY-INFO.NEW"));

  writeFile(common() / "MY-INFO.NEW", "left over by a killed run\r\n");
  second.open("MY-INFO", 1, FileMode::Replacing);
  second.writeLine(1, "second run");
  second.close(1);
  EXPECT_EQ(fileContent(common() / "MY-INFO"), "second run\r\n");
}

// A file system that cannot lock leaves the file unlocked, as the
// directory lock does; a file that cannot be looked at is left to the open
// that follows, which names the refusal.
TEST_F(FileLocksTest, FilesThatCannotBeLockedOrLookedAtArePassedOver) {
  writeFile(common() / "XE", "");
  fs::create_symlink("../common/XE", "XE");
  fs::create_symlink("../common/XE", "TX");
  fs.fail(FsCall::Flock, 1, ENOLCK);
  EXPECT_EQ(failureOf([&] { first.lockForRun("XE"); }), std::nullopt);
  EXPECT_EQ(fs.heldLocks(), 0);
  fs.reset();
  fs.fail(FsCall::Fstat, 1, EIO);
  EXPECT_EQ(failureOf([&] { first.lockForRun("TX"); }), std::nullopt);
  EXPECT_EQ(fs.heldLocks(), 0);
  EXPECT_EQ(fs.openDescriptors(), 0);
}

}  // namespace
}  // namespace subforge

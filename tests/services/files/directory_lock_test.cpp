// SPDX-License-Identifier: MIT
#include "services/files/directory_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "services/failures/failure_transfer.h"
#include "support/fault_file_system.h"
#include "support/raised_failure.h"
#include "support/run_files.h"

namespace subforge {
namespace {

using testing::CurrentScratchDir;
using testing::FaultFileSystem;
using testing::FsCall;

int failureOf(DirectoryLock& lock) {
  const std::optional<RunEnd> failure = testing::raisedFailure([&] { lock.take(); });
  return failure ? failure->number : 0;
}

class DirectoryLockTest : public ::testing::Test {
 protected:
  CurrentScratchDir scratch_{"lock"};
  FaultFileSystem fs;
};

// The lock is on the directory itself: a second taker of the same directory
// is refused with 70 until the first gives it back, another directory is
// free, and no file is made for it.
TEST_F(DirectoryLockTest, OneHolderPerDirectoryAndNoLockFile) {
  {
    DirectoryLock first(fs);
    EXPECT_EQ(failureOf(first), 0);
    EXPECT_TRUE(first.held());
    DirectoryLock second(fs);
    EXPECT_EQ(failureOf(second), 70);
    EXPECT_FALSE(second.held());
    EXPECT_EQ(fs.openDescriptors(), 1);

    std::filesystem::create_directory("other");
    ASSERT_EQ(chdir("other"), 0);
    DirectoryLock elsewhere(fs);
    EXPECT_EQ(failureOf(elsewhere), 0);
    EXPECT_TRUE(elsewhere.held());
    ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
  }
  EXPECT_EQ(fs.openDescriptors(), 0);
  DirectoryLock again(fs);
  EXPECT_EQ(failureOf(again), 0);
  EXPECT_TRUE(again.held());
  std::filesystem::remove("other");
  EXPECT_TRUE(std::filesystem::is_empty(scratch_.path()));
}

// A directory that cannot be locked (it may not be read, or its file system
// refuses flock on a directory) leaves the run without the lock, but does
// not stop it.
TEST_F(DirectoryLockTest, DirectoryThatCannotBeLockedIsPassedOver) {
  struct Case {
    FsCall call;
    int error;
  };
  for (Case c : {Case{FsCall::Open, EACCES}, Case{FsCall::Flock, EBADF},
                 Case{FsCall::Flock, ENOLCK}, Case{FsCall::Flock, EOPNOTSUPP}}) {
    SCOPED_TRACE(c.error);
    fs.reset();
    fs.fail(c.call, 1, c.error);
    DirectoryLock lock(fs);
    EXPECT_EQ(failureOf(lock), 0);
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(fs.openDescriptors(), 0);
  }
}

}  // namespace
}  // namespace subforge

// SPDX-License-Identifier: MIT
// A file system for tests that passes every call on to a real one and can
// make chosen calls fail, to see what an operation does when the file system
// refuses at any point.
//
//   FaultFileSystem fs;                         // over the real file system
//   TextFile files{fs};
//   fs.fail(FsCall::Pwrite, 1, ENOSPC);         // the first pwrite fails
//   fs.fail(FsCall::Open, 2, EIO, FaultFileSystem::kFromThenOn);
//   fs.failAny(5, EIO);                         // the 5th call of any kind
//   fs.shortWrite(1, 10);                       // the first pwrite writes 10 bytes,
//                                               // the second finds the disk full
//   ... EXPECT_EQ(fs.calls(FsCall::Pread), 1); EXPECT_EQ(fs.openDescriptors(), 0);
//   EXPECT_EQ(fs.heldLocks(), 2);                // two files locked for the run
//
// Calls are counted from 1, per kind and all together, since construction or
// the last reset(); failed calls count too. A failing call returns -error and
// does not reach the real file system, except that a failing close still
// closes the real descriptor, as POSIX close does. Several faults may be set
// at once; the first one that applies to a call decides it.
//
// callLog() lists every call since construction or reset(), in order, with the
// file it was about: the path it named, or for a call on a descriptor the
// path that the descriptor was opened with.
#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/files/file_system.h"

namespace subforge::testing {

enum class FsCall {
  Open,
  Read,
  Pread,
  Pwrite,
  Fstat,
  Ftruncate,
  Close,
  Flock,
  Readlinkat,
  Rename,
  Unlink,
  ReadDirectory,
  CurrentDirectory,
  Lseek,
  Fdatasync,
  Fsync,
};

// One call, as callLog() lists it.
struct LoggedCall {
  FsCall kind;
  std::string file;  // the path named or opened; empty when not known
  int flags = 0;     // open: the flags given
  int fd = -1;       // the descriptor used, or the one an open returned
};

class FaultFileSystem : public FileSystem {
 public:
  static constexpr bool kOnce = false;
  static constexpr bool kFromThenOn = true;
  static constexpr std::size_t kCallKinds = 16;  // the members of FsCall

  explicit FaultFileSystem(FileSystem& real = systemFileSystem()) : real_(real) {}

  // The `nth` call of kind `call` fails with `error` (a positive errno); with
  // kFromThenOn every later call of that kind fails too.
  void fail(FsCall call, int nth, int error, bool fromThenOn = kOnce);
  // The same, counting the calls of every kind together.
  void failAny(int nth, int error, bool fromThenOn = kOnce);
  // The `nth` pwrite writes at most `bytes` bytes and reports what it wrote;
  // the pwrite after it, of the rest, fails with `error`, as on a disk that
  // took part of a write and then had no room (with 0, it goes through).
  void shortWrite(int nth, std::size_t bytes, int error = ENOSPC);
  // Drops every fault and sets the counts back to zero.
  void reset();

  int calls(FsCall call) const { return counts_[static_cast<std::size_t>(call)]; }
  int totalCalls() const { return total_; }
  const std::vector<LoggedCall>& callLog() const { return log_; }
  // Descriptors opened through this object and not closed yet.
  int openDescriptors() const { return static_cast<int>(descriptors_.size()); }
  // Descriptors open through this object that hold a lock (flock) taken
  // through it: the files that a TextFile over it holds locked.
  int heldLocks() const { return static_cast<int>(locked_.size()); }

  int open(const std::string& path, int flags, mode_t mode) override;
  ssize_t read(int fd, void* buffer, std::size_t count) override;
  ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset) override;
  ssize_t pwrite(int fd, const void* buffer, std::size_t count, off_t offset) override;
  off_t lseek(int fd, off_t offset, int whence) override;
  int fstat(int fd, struct stat& status) override;
  int ftruncate(int fd, off_t length) override;
  int fdatasync(int fd) override;
  int fsync(int fd) override;
  int close(int fd) override;
  int flock(int fd, int operation) override;
  int readlinkat(int dirfd, const std::string& path, std::string& target) override;
  int rename(const std::string& from, const std::string& to) override;
  int unlink(const std::string& path) override;
  int readDirectory(const std::string& path, std::vector<std::string>& names) override;
  int currentDirectory(std::string& path) override;

 private:
  struct Fault {
    std::optional<FsCall> call;  // none: calls of every kind
    int nth;
    int error;  // 0: a short write
    bool fromThenOn;
    std::size_t shortBytes;
  };
  // Counts and logs the call; returns the fault that applies to it, if any.
  const Fault* countCall(FsCall call, std::string file = {}, int fd = -1);
  std::string fileOf(int fd) const;

  FileSystem& real_;
  std::vector<Fault> faults_;
  std::array<int, kCallKinds> counts_{};
  int total_ = 0;
  std::set<int> descriptors_;
  std::set<int> locked_;
  std::vector<LoggedCall> log_;
  std::map<int, std::string> opened_;  // descriptor: the path it was opened with
};

}  // namespace subforge::testing

// SPDX-License-Identifier: MIT
#include "support/fault_file_system.h"

#include <sys/file.h>

#include <algorithm>

namespace subforge::testing {

// Wraps a real file system and lets planned faults replace or shorten chosen calls. Each operation
// first goes through countCall, which logs it, advances the counts and returns the matching fault
// or null; the operation then returns the negated errno or calls the real file system. open, close
// and flock also keep the descriptor tables, from which later log entries take their file names
// and tests learn what is still open or locked.
void FaultFileSystem::fail(FsCall call, int nth, int error, bool fromThenOn) {
  faults_.push_back({call, nth, error, fromThenOn, 0});
}

void FaultFileSystem::failAny(int nth, int error, bool fromThenOn) {
  faults_.push_back({std::nullopt, nth, error, fromThenOn, 0});
}

// Built from two independent faults: shortWrite(1, 10) cuts a first pwrite of 100 bytes to 10, and
// pwrite number 2 returns -ENOSPC. The second fault goes by call number alone, so it also hits a
// pwrite that is not a retry of the rest.
void FaultFileSystem::shortWrite(int nth, std::size_t bytes, int error) {
  faults_.push_back({FsCall::Pwrite, nth, 0, false, bytes});
  if (error != 0) faults_.push_back({FsCall::Pwrite, nth + 1, error, false, 0});
}

// The descriptor tables are left alone: files opened before a reset still count as open or locked,
// and later log entries can still name them.
void FaultFileSystem::reset() {
  faults_.clear();
  counts_.fill(0);
  total_ = 0;
  log_.clear();
}

std::string FaultFileSystem::fileOf(int fd) const {
  auto it = opened_.find(fd);
  return it == opened_.end() ? std::string() : it->second;
}

const FaultFileSystem::Fault* FaultFileSystem::countCall(FsCall call, std::string file, int fd) {
  // A path given by the caller wins, otherwise the descriptor is looked up. A negative descriptor
  // such as AT_FDCWD, or one not opened through this object, leaves the name empty.
  log_.push_back({call, fd >= 0 && file.empty() ? fileOf(fd) : std::move(file), 0, fd});
  int ofKind = ++counts_[static_cast<std::size_t>(call)];
  int ofAll = ++total_;
  // The counts were raised above, so nth is compared from 1, and faults are tried in the order
  // they were set. With failAny(3, EIO), the calls open, pread, pread fail at the second pread: it
  // is number 2 of its kind but 3 of all.
  for (const Fault& fault : faults_) {
    if (fault.call && *fault.call != call) continue;
    int n = fault.call ? ofKind : ofAll;
    if (n == fault.nth || (fault.fromThenOn && n > fault.nth)) return &fault;
  }
  return nullptr;
}

int FaultFileSystem::open(const std::string& path, int flags, mode_t mode) {
  const Fault* fault = countCall(FsCall::Open, path);
  // countCall has just appended this call's entry, so back() is the right one. A planned failure
  // leaves its fd at -1; a real failure stores the negative result.
  log_.back().flags = flags;
  if (fault) return -fault->error;
  int fd = real_.open(path, flags, mode);
  log_.back().fd = fd;
  if (fd >= 0) {
    descriptors_.insert(fd);
    opened_[fd] = path;
  }
  return fd;
}

ssize_t FaultFileSystem::read(int fd, void* buffer, std::size_t count) {
  if (const Fault* fault = countCall(FsCall::Read, {}, fd)) return -fault->error;
  return real_.read(fd, buffer, count);
}

ssize_t FaultFileSystem::pread(int fd, void* buffer, std::size_t count, off_t offset) {
  if (const Fault* fault = countCall(FsCall::Pread, {}, fd)) return -fault->error;
  return real_.pread(fd, buffer, count, offset);
}

ssize_t FaultFileSystem::pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
  if (const Fault* fault = countCall(FsCall::Pwrite, {}, fd)) {
    if (fault->error != 0) return -fault->error;
    count = std::min(count, fault->shortBytes);
  }
  return real_.pwrite(fd, buffer, count, offset);
}

off_t FaultFileSystem::lseek(int fd, off_t offset, int whence) {
  if (const Fault* fault = countCall(FsCall::Lseek, {}, fd)) return -fault->error;
  return real_.lseek(fd, offset, whence);
}

int FaultFileSystem::fstat(int fd, struct stat& status) {
  if (const Fault* fault = countCall(FsCall::Fstat, {}, fd)) return -fault->error;
  return real_.fstat(fd, status);
}

int FaultFileSystem::ftruncate(int fd, off_t length) {
  if (const Fault* fault = countCall(FsCall::Ftruncate, {}, fd)) return -fault->error;
  return real_.ftruncate(fd, length);
}

int FaultFileSystem::fdatasync(int fd) {
  if (const Fault* fault = countCall(FsCall::Fdatasync, {}, fd)) return -fault->error;
  return real_.fdatasync(fd);
}

int FaultFileSystem::fsync(int fd) {
  if (const Fault* fault = countCall(FsCall::Fsync, {}, fd)) return -fault->error;
  return real_.fsync(fd);
}

int FaultFileSystem::close(int fd) {
  // Counted before the tables are cleared, or the log could no longer find the path. The entries
  // go even under a fault, because the real descriptor is closed and a later open may get the same
  // number.
  const Fault* fault = countCall(FsCall::Close, {}, fd);
  descriptors_.erase(fd);
  opened_.erase(fd);
  locked_.erase(fd);
  int result = real_.close(fd);
  return fault ? -fault->error : result;
}

int FaultFileSystem::flock(int fd, int operation) {
  if (const Fault* fault = countCall(FsCall::Flock, {}, fd)) return -fault->error;
  const int result = real_.flock(fd, operation);
  // LOCK_NB may be combined with the operation, hence the bit tests. A refused request changes
  // nothing, and turning a shared lock into an exclusive one still counts once, since locked_ is a
  // set.
  if (result == 0 && (operation & LOCK_UN) != 0) locked_.erase(fd);
  if (result == 0 && (operation & (LOCK_EX | LOCK_SH)) != 0) locked_.insert(fd);
  return result;
}

int FaultFileSystem::readlinkat(int dirfd, const std::string& path, std::string& target) {
  if (const Fault* fault = countCall(FsCall::Readlinkat, {}, dirfd)) return -fault->error;
  return real_.readlinkat(dirfd, path, target);
}

int FaultFileSystem::rename(const std::string& from, const std::string& to) {
  if (const Fault* fault = countCall(FsCall::Rename, from)) return -fault->error;
  return real_.rename(from, to);
}

int FaultFileSystem::unlink(const std::string& path) {
  if (const Fault* fault = countCall(FsCall::Unlink, path)) return -fault->error;
  return real_.unlink(path);
}

int FaultFileSystem::readDirectory(const std::string& path, std::vector<std::string>& names) {
  if (const Fault* fault = countCall(FsCall::ReadDirectory, path)) return -fault->error;
  return real_.readDirectory(path, names);
}

int FaultFileSystem::currentDirectory(std::string& path) {
  if (const Fault* fault = countCall(FsCall::CurrentDirectory)) return -fault->error;
  return real_.currentDirectory(path);
}

}  // namespace subforge::testing

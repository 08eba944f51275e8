#include "support/fault_file_system.h"

#include <algorithm>

namespace subforge::testing {

void FaultFileSystem::fail(FsCall call, int nth, int error, bool fromThenOn) {
  faults_.push_back({call, nth, error, fromThenOn, 0});
}

void FaultFileSystem::failAny(int nth, int error, bool fromThenOn) {
  faults_.push_back({std::nullopt, nth, error, fromThenOn, 0});
}

void FaultFileSystem::shortWrite(int nth, std::size_t bytes) {
  faults_.push_back({FsCall::Pwrite, nth, 0, false, bytes});
}

void FaultFileSystem::reset() {
  faults_.clear();
  counts_.fill(0);
  total_ = 0;
}

const FaultFileSystem::Fault* FaultFileSystem::countCall(FsCall call) {
  int ofKind = ++counts_[static_cast<std::size_t>(call)];
  int ofAll = ++total_;
  for (const Fault& fault : faults_) {
    if (fault.call && *fault.call != call) continue;
    int n = fault.call ? ofKind : ofAll;
    if (n == fault.nth || (fault.fromThenOn && n > fault.nth)) return &fault;
  }
  return nullptr;
}

int FaultFileSystem::open(const std::string& path, int flags, mode_t mode) {
  if (const Fault* fault = countCall(FsCall::Open)) return -fault->error;
  int fd = real_.open(path, flags, mode);
  if (fd >= 0) descriptors_.insert(fd);
  return fd;
}

ssize_t FaultFileSystem::read(int fd, void* buffer, std::size_t count) {
  if (const Fault* fault = countCall(FsCall::Read)) return -fault->error;
  return real_.read(fd, buffer, count);
}

ssize_t FaultFileSystem::pread(int fd, void* buffer, std::size_t count, off_t offset) {
  if (const Fault* fault = countCall(FsCall::Pread)) return -fault->error;
  return real_.pread(fd, buffer, count, offset);
}

ssize_t FaultFileSystem::pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
  if (const Fault* fault = countCall(FsCall::Pwrite)) {
    if (fault->error != 0) return -fault->error;
    count = std::min(count, fault->shortBytes);
  }
  return real_.pwrite(fd, buffer, count, offset);
}

off_t FaultFileSystem::lseek(int fd, off_t offset, int whence) {
  if (const Fault* fault = countCall(FsCall::Lseek)) return -fault->error;
  return real_.lseek(fd, offset, whence);
}

int FaultFileSystem::fstat(int fd, struct stat& status) {
  if (const Fault* fault = countCall(FsCall::Fstat)) return -fault->error;
  return real_.fstat(fd, status);
}

int FaultFileSystem::ftruncate(int fd, off_t length) {
  if (const Fault* fault = countCall(FsCall::Ftruncate)) return -fault->error;
  return real_.ftruncate(fd, length);
}

int FaultFileSystem::close(int fd) {
  const Fault* fault = countCall(FsCall::Close);
  descriptors_.erase(fd);
  int result = real_.close(fd);
  return fault ? -fault->error : result;
}

int FaultFileSystem::currentDirectory(std::string& path) {
  if (const Fault* fault = countCall(FsCall::CurrentDirectory)) return -fault->error;
  return real_.currentDirectory(path);
}

}  // namespace subforge::testing

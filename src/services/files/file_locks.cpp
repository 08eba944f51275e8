// SPDX-License-Identifier: MIT
#include "services/files/file_locks.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <utility>

#include "services/failures/failure_numbers.h"
#include "services/files/file_refusal.h"

namespace subforge {
// Opens `fileName` to look at it and lock it. The file is opened for
// reading, which changes nothing; one that may only be written is opened for
// writing, without being cut; a file opened for appending is readable. A
// missing file is created, empty, as `missing` says.
LinkRule::Opened FileLocks::openToLook(const std::string& fileName, Missing missing,
                                       FileOperation operation) {
  LinkRule::Opened opened = links_.open(fileName, O_RDONLY, 0, operation);
  if (opened.refusal && opened.refusal->error() == EACCES &&
      operation != FileOperation::OpenAppending)
    opened = links_.open(fileName, O_WRONLY, 0, operation);
  if (opened.refusal && opened.refusal->error() == ENOENT &&
      (missing == Missing::Create || (missing == Missing::CreateBehindLink && opened.throughLink)))
    opened = links_.open(fileName, O_WRONLY | O_CREAT, kNewFileMode, operation);
  return opened;
}

void FileLocks::lockForRun(const std::string& fileName, Missing missing) {
  if (!markLookedAt(fileName)) return;
  constexpr FileOperation kOpening = FileOperation::OpenWriting;
  LinkRule::Opened opened = openToLook(fileName, missing, kOpening);
  if (opened.refusal) {
    const int error = opened.refusal->error();
    if (error == ENOENT && missing != Missing::Create) {
      unmarkLookedAt(fileName);
      return;
    }
    // A socket, or a device without its device.
    if (error == ENXIO || error == ENODEV)
      FileRefusal::of(failureFor(kOpening, error), fileName, kNotRegularFile).raise();
    // A link of another owner is refused here; any other refusal is left to
    // the open that follows, which names it as for any file.
    if (error == 0) opened.refusal->raise();
    return;
  }
  FileDescriptor fd(opened.fd, fs_);
  struct stat status;
  if (fs_.fstat(fd.get(), status) < 0) return;
  if (!S_ISREG(status.st_mode))
    FileRefusal::of(failure::kPathFileAccessError, fileName, kNotRegularFile).raise();
  lock(fileName, std::move(fd), status);
}

// The name is open already, as a regular file: what keeps it from being
// opened again to be locked keeps it from being written.
void FileLocks::lockOpened(const std::string& fileName, FileOperation operation) {
  if (!markLookedAt(fileName)) return;
  LinkRule::Opened opened = openToLook(fileName, Missing::Leave, operation);
  if (opened.refusal) opened.refusal->raise();
  FileDescriptor fd(opened.fd, fs_);
  struct stat status;
  if (int result = fs_.fstat(fd.get(), status); result < 0)
    FileRefusal::ofError(operation, -result, fileName).raise();
  if (!S_ISREG(status.st_mode))
    FileRefusal::of(failure::kPathFileAccessError, fileName, kNotRegularFile).raise();
  lock(fileName, std::move(fd), status);
}

// Locks the file open on `fd` and keeps the descriptor; a file that this
// run holds already under another name is not locked twice (the second
// lock would find the first). A file system that cannot lock the file
// (ENOLCK, EOPNOTSUPP, EINVAL) leaves it unlocked.
void FileLocks::lock(const std::string& fileName, FileDescriptor fd, const struct stat& status) {
  for (const Held& held : held_)
    if (held.device == status.st_dev && held.inode == status.st_ino) return;
  const int result = fs_.flock(fd.get(), LOCK_EX | LOCK_NB);
  if (result == -EWOULDBLOCK)
    FileRefusal::of(failure::kPermissionDenied, fileName, "another run holds the lock on it")
        .raise();
  if (result == 0) held_.push_back({std::move(fd), status.st_dev, status.st_ino});
}

void FileLocks::releaseAll() noexcept {
  held_.clear();
  lookedAt_.clear();
  lookedAtTwoBytes_.reset();
}

bool FileLocks::markLookedAt(const std::string& fileName) {
  if (fileName.size() != 2) return lookedAt_.insert(fileName).second;
  const std::size_t index = twoByteIndex(fileName);
  if (lookedAtTwoBytes_.test(index)) return false;
  lookedAtTwoBytes_.set(index);
  return true;
}

void FileLocks::unmarkLookedAt(const std::string& fileName) noexcept {
  if (fileName.size() == 2)
    lookedAtTwoBytes_.reset(twoByteIndex(fileName));
  else
    lookedAt_.erase(fileName);
}

}  // namespace subforge

// SPDX-License-Identifier: MIT
#include "services/files/file_locks.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <utility>

#include "services/failures/failure_numbers.h"
#include "services/files/file_refusal.h"

namespace subforge {
namespace {

bool shared(const struct stat& status, bool throughLink) {
  return throughLink || status.st_nlink > 1;
}

}  // namespace

// Opens `fileName` to look at it and lock it. The file is opened for
// reading, which changes nothing; one that may only be written is opened for
// writing, without being cut. A link whose file is missing gets that file
// created, empty, when `createBehindLink` says so.
LinkRule::Opened FileLocks::openToLook(const std::string& fileName, bool createBehindLink) {
  constexpr FileOperation kLooking = FileOperation::OpenWriting;
  LinkRule::Opened opened = links_.open(fileName, O_RDONLY, 0, kLooking);
  if (opened.refusal && opened.refusal->error() == EACCES)
    opened = links_.open(fileName, O_WRONLY, 0, kLooking);
  if (opened.refusal && opened.refusal->error() == ENOENT && opened.throughLink && createBehindLink)
    opened = links_.open(fileName, O_WRONLY | O_CREAT, kNewFileMode, kLooking);
  return opened;
}

void FileLocks::lockIfShared(const std::string& fileName, bool createBehindLink) {
  if (!lookedAt_.insert(fileName).second) return;
  LinkRule::Opened opened = openToLook(fileName, createBehindLink);
  if (opened.refusal) {
    const int error = opened.refusal->error();
    if (error == ENOENT && opened.throughLink && !createBehindLink) {
      lookedAt_.erase(fileName);
      return;
    }
    // A link of another owner is refused here; any other refusal is left to
    // the open that follows, which names it as for any file.
    if (error == 0) opened.refusal->raise();
    return;
  }
  struct stat status;
  if (fs_.fstat(opened.fd.get(), status) < 0 || !S_ISREG(status.st_mode)) return;
  if (shared(status, opened.throughLink)) lock(fileName, std::move(opened.fd), status);
}

void FileLocks::lockIfShared(const std::string& fileName, const struct stat& status,
                             bool throughLink) {
  if (lookedAt_.contains(fileName)) return;
  // The caller's descriptor is its channel's, closed with it; the lock is
  // taken on a descriptor of its own, kept for the run.
  if (S_ISREG(status.st_mode) && shared(status, throughLink))
    lockIfShared(fileName);
  else
    lookedAt_.insert(fileName);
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

}  // namespace subforge

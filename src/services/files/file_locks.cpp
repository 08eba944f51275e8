// SPDX-License-Identifier: MIT
#include "services/files/file_locks.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <utility>

#include "services/failures/failure_cause.h"
#include "services/failures/failure_numbers.h"
#include "services/failures/failure_transfer.h"

namespace subforge {
namespace {

constexpr mode_t kOrdinaryFile = 0666;  // the umask decides the rest

bool shared(const struct stat& status, bool throughLink) {
  return throughLink || status.st_nlink > 1;
}

}  // namespace

// A descriptor of `fileName` to look at and lock, or -errno. The file is
// opened for reading, which changes nothing; one that may only be written
// is opened for writing, without being cut. A link whose file is missing
// gets that file created, empty, when `createBehindLink` says so.
int FileLocks::openToLook(const std::string& fileName, bool createBehindLink, bool& throughLink) {
  int fd = links_.open(fileName, O_RDONLY, 0, &throughLink);
  if (fd == -EACCES) fd = links_.open(fileName, O_WRONLY, 0, &throughLink);
  if (fd == -ENOENT && throughLink && createBehindLink)
    fd = links_.open(fileName, O_WRONLY | O_CREAT, kOrdinaryFile, &throughLink);
  return fd;
}

void FileLocks::lockIfShared(const std::string& fileName, bool createBehindLink) {
  if (!lookedAt_.insert(fileName).second) return;
  bool throughLink = false;
  FileDescriptor fd(openToLook(fileName, createBehindLink, throughLink), fs_);
  if (fd.get() == -ENOENT && throughLink && !createBehindLink) {
    lookedAt_.erase(fileName);
    return;
  }
  // A file that cannot be opened or looked at is left to the open that
  // follows, which names the refusal as for any file.
  if (!fd.valid()) return;
  struct stat status;
  if (fs_.fstat(fd.get(), status) < 0 || !S_ISREG(status.st_mode)) return;
  if (shared(status, throughLink)) lock(fileName, std::move(fd), status);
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
    FailureTransfer::raise(failure::kPermissionDenied,
                           FailureCause::refusal(fileName, "another run holds the lock on it"));
  if (result == 0) held_.push_back({std::move(fd), status.st_dev, status.st_ino});
}

}  // namespace subforge

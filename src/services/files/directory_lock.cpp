#include "services/files/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "services/failures/failure_numbers.h"
#include "services/failures/failure_transfer.h"

namespace subforge {
namespace {}  // namespace

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) fs_.close(fd_);
}

void DirectoryLock::take() {
  if (fd_ >= 0) return;
  const int fd = fs_.open(".", O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return;  // a directory that may not be read: no lock
  const int result = fs_.flock(fd, LOCK_EX | LOCK_NB);
  if (result == 0) {
    fd_ = fd;
    return;
  }
  fs_.close(fd);
  // Any other refusal (EBADF, ENOLCK, EOPNOTSUPP, EINVAL: the file system
  // cannot lock a directory) leaves the run without the lock.
  if (result == -EWOULDBLOCK) FailureTransfer::raise(failure::kPermissionDenied);
}

}  // namespace subforge

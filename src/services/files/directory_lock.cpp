#include "services/files/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <utility>

#include "services/failures/failure_numbers.h"
#include "services/failures/failure_transfer.h"

namespace subforge {
void DirectoryLock::take() {
  if (fd_.valid()) return;
  FileDescriptor directory(fs_.open(".", O_RDONLY | O_DIRECTORY, 0), fs_);
  if (!directory.valid()) return;  // a directory that may not be read: no lock
  const int result = fs_.flock(directory.get(), LOCK_EX | LOCK_NB);
  if (result == 0) {
    fd_ = std::move(directory);
    return;
  }
  // Any other refusal (EBADF, ENOLCK, EOPNOTSUPP, EINVAL: the file system
  // cannot lock a directory) leaves the run without the lock.
  if (result == -EWOULDBLOCK) FailureTransfer::raise(failure::kPermissionDenied);
}

}  // namespace subforge

// SPDX-License-Identifier: MIT
#include "services/files/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "services/failures/failure_cause.h"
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
  if (result == -EWOULDBLOCK) {
    // The directory by its whole name, so that the SysOp knows which.
    std::string directory;
    const bool named = fs_.currentDirectory(directory) == 0;
    FailureTransfer::raise(
        failure::kPermissionDenied,
        FailureCause::refusal(named ? std::string_view(directory) : std::string_view("."),
                              "another run is using this directory"));
  }
}

}  // namespace subforge

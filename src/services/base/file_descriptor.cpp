// SPDX-License-Identifier: MIT
#include "services/base/file_descriptor.h"

#include <unistd.h>

#include <cerrno>

namespace subforge {

int FileDescriptor::close() noexcept {
  if (fd_ < 0) return 0;
  const int fd = std::exchange(fd_, -1);
  if (closer_ != nullptr) return closer_->close(fd);
  // Linux releases the descriptor even when close is interrupted.
  if (::close(fd) == 0 || errno == EINTR) return 0;
  return -errno;
}

}  // namespace subforge

// SPDX-License-Identifier: MIT
#include "services/base/write_fully.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "services/base/stop_request.h"

namespace subforge {

namespace {

// How long a write may find no room before a pending stop ends it.
constexpr int kRoomWaitMs = 50;

}  // namespace

WriteResult writeFully(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) {
      // Interrupted before a byte went out: by the stop itself, or by the
      // nudge that follows it while the output stays full.
      if (StopRequest::pending()) return WriteResult::Stopped;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor that does not block (set so by someone else): wait
      // for room, but not past a pending stop.
      pollfd out{fd, POLLOUT, 0};
      const int ready = poll(&out, 1, kRoomWaitMs);
      if (ready <= 0 && StopRequest::pending()) return WriteResult::Stopped;
      continue;
    }
    // A closed pipe, a hung-up terminal: the output is gone, and the
    // console cannot fail, so what it wrote is lost.
    return WriteResult::Gone;
  }
  return WriteResult::Done;
}

}  // namespace subforge

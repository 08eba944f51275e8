// SPDX-License-Identifier: MIT
#include "app/bounded_write.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace subforge {

// Alternates poll and write until nothing is left, measuring the remaining time afresh each round
// so that retries and partial writes share one deadline.
bool writeBefore(int fd, std::string_view bytes, WriteDeadline deadline) noexcept {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto left = duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait without end; 0, which a fraction of a millisecond
    // truncates to, still polls once.
    if (left.count() < 0) return false;
    pollfd ready{fd, POLLOUT, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0 || (ready.revents & (POLLERR | POLLNVAL)) != 0) return false;
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  // Empty input gets here without a poll, even past the deadline.
  return true;
}

}  // namespace subforge

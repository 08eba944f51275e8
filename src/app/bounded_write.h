// SPDX-License-Identifier: MIT
// Writing the last lines of a run where nobody may be reading: standard
// error can be a pipe that is full and never read. The run must still end
// (and give back its directory lock), so these lines are written within a
// bounded time and dropped past it.
#pragma once

#include <chrono>
#include <string_view>

namespace subforge {

using WriteDeadline = std::chrono::steady_clock::time_point;

// How long the lines at the end of a run may wait, all together, for the
// descriptor to take them.
inline constexpr std::chrono::milliseconds kLastLinesWait{2000};

// Writes `bytes` to `fd`, each part only once poll says the descriptor takes
// it, until `deadline`. Returns whether all of it was written. Allocates
// nothing. Meant for lines of a few hundred bytes, which a pipe that polls
// writable takes whole.
bool writeBefore(int fd, std::string_view bytes, WriteDeadline deadline) noexcept;

}  // namespace subforge

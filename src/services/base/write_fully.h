// SPDX-License-Identifier: MIT
// The one way the program writes bytes to a descriptor it does not own the
// pace of: the terminal, a stream on standard output, the last words of a
// stop for lack of memory. A write goes on after interruptions and partial
// writes, but never past a pending stop when the output takes nothing, so
// that an output that does not drain cannot hold the program.
#pragma once

#include <string_view>

namespace subforge {

// How a write to the terminal or a stream ended.
enum class WriteResult {
  Done,     // every byte was written
  Stopped,  // a stop is pending and the output did not take the bytes
  Gone,     // the output is closed or broken (EPIPE, EIO, ...)
};

// Writes all of `bytes`, repeating after interruptions and partial writes
// and waiting for room when the descriptor does not block. Gives up when
// the output is gone, or when a stop is pending and a write was interrupted
// or the output had no room for 50 ms. Needs no memory.
WriteResult writeFully(int fd, std::string_view bytes) noexcept;

}  // namespace subforge

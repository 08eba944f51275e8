// SPDX-License-Identifier: MIT
#include "services/terminal/signal_safe_output.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace subforge::signal_safe {

namespace {

// A write in a handler tries this often, waiting this long for room each
// time: at most 400 ms in all.
constexpr int kWriteAttempts = 8;
constexpr int kRoomWaitMs = 50;

}  // namespace

void appendText(char* text, std::size_t& length, std::size_t capacity,
                std::string_view part) noexcept {
  // The subtraction is unsigned, so `length` must not exceed `capacity` on entry. With 3 bytes
  // left, a part of 5 is cut to its first 3, and no NUL is added.
  const std::size_t n = std::min(part.size(), capacity - length);
  std::memcpy(text + length, part.data(), n);
  length += n;
}

void appendNumber(char* text, std::size_t& length, std::size_t capacity, int value) noexcept {
  char digits[12];
  int count = 0;
  // Digits come out lowest first (120 gives '0', '2', '1') and are copied back in reverse; testing
  // after the body lets 0 yield one digit.
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && count < 11);
  while (count > 0 && length < capacity) text[length++] = digits[--count];
}

void writeBriefly(int fd, const char* text, std::size_t length) noexcept {
  for (int attempts = 0; length > 0 && attempts < kWriteAttempts; ++attempts) {
    pollfd out{fd, POLLOUT, 0};
    // A timeout or a failed poll ends the whole write, so a terminal without room costs one wait,
    // not eight.
    if (poll(&out, 1, kRoomWaitMs) <= 0) return;
    const ssize_t n = write(fd, text, length);
    if (n > 0) {
      text += n;
      // After a partial write the next attempt sends only the rest.
      length -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return;
    }
  }
}

}  // namespace subforge::signal_safe

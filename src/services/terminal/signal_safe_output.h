// SPDX-License-Identifier: MIT
// Text made and written inside signal handlers: no allocation, no locale,
// no stdio, only async-signal-safe calls, into a buffer of fixed size that
// silently keeps what fits.
#pragma once

#include <cstddef>
#include <string_view>

namespace subforge::signal_safe {

// Appends `part` to `text` (holding `length` of `capacity` bytes).
void appendText(char* text, std::size_t& length, std::size_t capacity,
                std::string_view part) noexcept;
// Appends the decimal digits of `value` (not negative).
void appendNumber(char* text, std::size_t& length, std::size_t capacity, int value) noexcept;

// Writes `text` to `fd`, waiting a short time for room each time and
// giving up after a few tries: a terminal that does not drain must not
// keep a handler, and so the process, from stopping or dying.
void writeBriefly(int fd, const char* text, std::size_t length) noexcept;

}  // namespace subforge::signal_safe

// SPDX-License-Identifier: MIT
// The stack that the crash handler runs on, so that it can give the
// terminal back after a stack overflow too, when the thread's own stack has
// no room left. Its memory is taken at the first setUp() and kept for the
// life of the process; an alternate stack that someone else set (a
// sanitizer's) is left in place.
#pragma once

namespace subforge::crash_stack {

// Installs the stack on the calling thread unless one is there already.
void setUp() noexcept;
// Takes down the stack that setUp() installed, if it did.
void takeDown() noexcept;

}  // namespace subforge::crash_stack

// SPDX-License-Identifier: MIT
#include "services/terminal/crash_stack.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdlib>

namespace subforge::crash_stack {

namespace {

// Room for the give-back's own frames beyond the system's size for a
// handler (a sanitizer's handler runs on this stack too).
constexpr std::size_t kGiveBackRoom = 64 * 1024;

struct Stack {
  void* memory = nullptr;
  std::size_t size = 0;
  bool ours = false;  // installed by setUp(), taken down by takeDown()
};
Stack gStack;

}  // namespace

void setUp() noexcept {
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
  if (gStack.memory == nullptr) {
    const long minimum = sysconf(_SC_SIGSTKSZ);
    const std::size_t size =
        static_cast<std::size_t>(std::max<long>(minimum, SIGSTKSZ)) + kGiveBackRoom;
    // Memory running out here leaves the crash handler on the thread's stack.
    gStack.memory = std::malloc(size);
    if (gStack.memory == nullptr) return;
    gStack.size = size;
  }
  stack_t stack{};
  stack.ss_sp = gStack.memory;
  stack.ss_size = gStack.size;
  gStack.ours = sigaltstack(&stack, nullptr) == 0;
}

void takeDown() noexcept {
  if (!gStack.ours) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  gStack.ours = false;
}

}  // namespace subforge::crash_stack

// SPDX-License-Identifier: MIT
#include "services/terminal/terminal_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace subforge {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Type-ahead on a pseudo-terminal in raw mode, far more than the queue
// holds: the input reads only while there is room, so the rest waits in the
// terminal's queue and the typist waits for room there; every key comes
// out, in the order typed.
TEST(TerminalInputTest, TypeAheadIsHeldInABoundedQueueAndNoKeyIsLost) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios raw{};
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);

  constexpr std::size_t kTyped = 200'000;
  auto typedAt = [](std::size_t i) { return static_cast<char>('a' + i % 26); };
  std::atomic<std::size_t> written{0};
  std::thread typist([&] {
    std::string text;
    for (std::size_t i = 0; i < kTyped; ++i) text += typedAt(i);
    while (written < kTyped) {
      const ssize_t n = write(master, text.data() + written, kTyped - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
  });

  TerminalInput input(slave, true, {}, -1);
  // Left alone, the queue fills up to its bound and the typist waits.
  const auto deadline = steady_clock::now() + milliseconds(3000);
  while (input.queuedKeys() < TerminalInput::kMaxQueuedKeys && steady_clock::now() < deadline) {
    input.keyWaiting();
    std::this_thread::sleep_for(milliseconds(1));
  }
  for (int i = 0; i < 50; ++i) input.keyWaiting();
  EXPECT_GE(input.queuedKeys(), TerminalInput::kMaxQueuedKeys);
  EXPECT_LE(input.queuedKeys(), TerminalInput::kMaxQueuedKeys + 2);
  EXPECT_LT(written.load(), kTyped) << "the typist never had to wait";

  std::size_t taken = 0;
  std::size_t mismatches = 0;
  std::size_t mostQueued = 0;
  const auto readDeadline = steady_clock::now() + milliseconds(20000);
  while (taken < kTyped && steady_clock::now() < readDeadline) {
    std::optional<KeyPress> key = input.read(false, [] {});
    mostQueued = std::max(mostQueued, input.queuedKeys());
    if (!key) {
      pollfd in{slave, POLLIN, 0};
      poll(&in, 1, 10);
      continue;
    }
    if (key->text != std::string(1, typedAt(taken))) ++mismatches;
    ++taken;
  }
  typist.join();
  EXPECT_EQ(taken, kTyped);
  EXPECT_EQ(mismatches, 0u);
  EXPECT_LE(mostQueued, TerminalInput::kMaxQueuedKeys + 2);
  close(slave);
  close(master);
}

}  // namespace
}  // namespace subforge

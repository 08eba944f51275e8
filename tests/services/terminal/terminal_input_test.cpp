// SPDX-License-Identifier: MIT
// The input of the terminal device: typed bytes decoded into keys in the
// order typed, Ctrl-Break in its place among them, type-ahead held in a
// bounded queue, a script read byte by byte.

#include "services/terminal/terminal_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "services/console/screen.h"
#include "services/terminal/terminal_device.h"
#include "support/pseudo_terminal.h"
#include "support/raised_failure.h"
#include "terminal_device_fixture.h"

namespace subforge {
namespace {

struct KeyCase {
  const char* name;
  std::string typed;
  std::string key;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

class TerminalDeviceKeyTest : public TerminalDeviceTest,
                              public ::testing::WithParamInterface<KeyCase> {};

// Each key is one the terminal's own line discipline would take for itself
// unless raw mode is complete, or one that needs decoding.
TEST_P(TerminalDeviceKeyTest, TypedBytesArriveAsKeyTexts) {
  TerminalDevice& dev = device();
  type(GetParam().typed);
  const std::optional<KeyPress> key = dev.readKey(true);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->text, GetParam().key);
  EXPECT_FALSE(key->ctrlBreak);
  EXPECT_FALSE(dev.keyWaiting());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TerminalDeviceKeyTest,
    ::testing::Values(KeyCase{"Letter", "a", "a"}, KeyCase{"EnterIsThirteen", "\r", "\r"},
                      KeyCase{"CtrlC", "\x03", "\x03"}, KeyCase{"CtrlS", "\x13", "\x13"},
                      KeyCase{"CtrlQ", "\x11", "\x11"}, KeyCase{"CtrlV", "\x16", "\x16"},
                      KeyCase{"CtrlZ", "\x1a", "\x1a"},
                      KeyCase{"UpArrow", "\x1b[A", std::string("\0H", 2)},
                      KeyCase{"F1", "\x1bOP", std::string("\0;", 2)},
                      KeyCase{"EraseByteIsBackspace", "\x7f", "\b"},
                      KeyCase{"ShiftTabOfTheLinuxConsole", "\x1b\t", std::string("\0\x0f", 2)},
                      KeyCase{"EuroIsTheBellKey", "€", KeyDecoder::kNoCodePageKey}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

TEST_F(TerminalDeviceTest, BackspaceIsTheTerminalsEraseByte) {
  termios settings = original_;
  settings.c_cc[VERASE] = 8;
  ASSERT_EQ(tcsetattr(slave_, TCSANOW, &settings), 0);
  TerminalDevice& dev = device();
  type("\x08\x7f");
  EXPECT_EQ(dev.readKey(true)->text, "\b");
  EXPECT_EQ(dev.readKey(true)->text, "\x7f") << "the other one is Ctrl-Backspace";
}

TEST_F(TerminalDeviceTest, KeysComeInTheOrderTyped) {
  TerminalDevice& dev = device();
  type("xy");
  EXPECT_EQ(dev.readKey(true)->text, "x");
  EXPECT_EQ(dev.readKey(true)->text, "y");
}

TEST_F(TerminalDeviceTest, PollWithNothingTypedReturnsAtOnce) {
  TerminalDevice& dev = device();
  const auto start = steady_clock::now();
  EXPECT_FALSE(dev.readKey(false).has_value());
  EXPECT_FALSE(dev.keyWaiting());
  EXPECT_LT(steady_clock::now() - start, milliseconds(20));
}

TEST_F(TerminalDeviceTest, LoneEscapeIsTheEscapeKeyAfterTheTimeout) {
  TerminalDevice& dev = device();
  type("\x1b");
  const auto start = steady_clock::now();
  const std::optional<KeyPress> key = dev.readKey(true);
  const auto waited = steady_clock::now() - start;
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->text, "\x1b");
  // The program waits 100 ms after a lone Escape before it takes it as the
  // Escape key: long enough for a sequence's bytes over a slow link, short
  // enough not to be felt. The bound is that figure, not the constant, so a
  // changed constant shows here.
  EXPECT_GE(waited, milliseconds(95));
  EXPECT_LT(waited, milliseconds(600));
}

TEST_F(TerminalDeviceTest, PollingFindsALoneEscapeOnceTheTimeoutHasPassed) {
  TerminalDevice& dev = device();
  type("\x1b");
  std::optional<KeyPress> key;
  const auto deadline = steady_clock::now() + milliseconds(1000);
  while (!key && steady_clock::now() < deadline) {
    key = dev.readKey(false);
    std::this_thread::sleep_for(milliseconds(2));
  }
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->text, "\x1b");
}

TEST_F(TerminalDeviceTest, InterruptSignalIsCtrlBreakInArrivalOrder) {
  TerminalDevice& dev = device();
  type("a");
  ASSERT_TRUE(waitForQueuedBytes(1));  // typed before the signal, not yet read
  raise(SIGINT);
  EXPECT_EQ(dev.readKey(true)->text, "a");
  const std::optional<KeyPress> brk = dev.readKey(true);
  ASSERT_TRUE(brk.has_value());
  EXPECT_TRUE(brk->ctrlBreak);
  EXPECT_EQ(brk->text, "");
  type("b");
  EXPECT_EQ(dev.readKey(true)->text, "b");
}

TEST_F(TerminalDeviceTest, DiscardDropsEverythingTypedSoFar) {
  TerminalDevice& dev = device();
  type("abc\x1b");  // decoded keys and an unfinished sequence
  ASSERT_TRUE(waitForKey(dev));
  type("def");  // still in the terminal's queue
  ASSERT_TRUE(waitForQueuedBytes(3));
  raise(SIGINT);
  dev.discardKeys();
  EXPECT_FALSE(dev.keyWaiting());
  type("d");
  EXPECT_EQ(dev.readKey(true)->text, "d");
}

// The terminal hangs up (its window closed) while SIGHUP is ignored: a key
// wait ends with the end of input, at once, and drawing and the give-back
// neither hang nor fail.
TEST_F(TerminalDeviceTest, HungUpTerminalIsTheEndOfInput) {
  std::signal(SIGHUP, SIG_IGN);
  TerminalDevice& dev = device();
  Screen screen;
  dev.show(screen, CursorShape::Hidden, true);
  pty_->closeMaster();
  master_ = -1;
  const auto start = steady_clock::now();
  EXPECT_EQ(testing::endingOf([&] { dev.readKey(true); }), Ending::InputEnded);
  EXPECT_EQ(testing::endingOf([&] { dev.readKey(true); }), Ending::InputEnded);
  screen.write("more", false);
  EXPECT_NO_THROW(dev.show(screen, CursorShape::Underline, true));
  EXPECT_NO_THROW(dev.bell());
  dev.restore();
  EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
  std::signal(SIGHUP, SIG_DFL);
}

// Input that does not block (its file has O_NONBLOCK) says EAGAIN when
// nothing is there: the wait still sleeps until a key comes.
TEST_F(TerminalDeviceTest, TerminalInputThatDoesNotBlockIsWaitedForWithoutSpinning) {
  fcntl(slave_, F_SETFL, fcntl(slave_, F_GETFL) | O_NONBLOCK);
  TerminalDevice& dev = device();
  std::thread typist([this] {
    std::this_thread::sleep_for(milliseconds(300));
    type("k");
  });
  timespec cpuBefore{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuBefore);
  const std::optional<KeyPress> key = dev.readKey(true);
  timespec cpuAfter{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuAfter);
  typist.join();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->text, "k");
  const double cpuMs =
      (cpuAfter.tv_sec - cpuBefore.tv_sec) * 1e3 + (cpuAfter.tv_nsec - cpuBefore.tv_nsec) / 1e6;
  EXPECT_LT(cpuMs, 100.0) << "the wait spun";
}

TEST_F(TerminalDeviceStreamTest, ScriptBytesArriveOneByOneUndecodedUntilTheEnd) {
  TerminalDevice& dev = device();
  EXPECT_FALSE(dev.inputIsTerminal());
  EXPECT_FALSE(dev.outputIsTerminal());
  EXPECT_EQ(dev.rows(), 25);
  EXPECT_EQ(dev.columns(), 80);

  send("a\x1b[A\x7f\r");
  endScript();
  std::string keys;
  for (int i = 0; i < 6; ++i) {
    const std::optional<KeyPress> key = dev.readKey(i % 2 == 0);  // waits either way
    ASSERT_TRUE(key.has_value());
    ASSERT_EQ(key->text.size(), 1u);
    keys += key->text;
  }
  EXPECT_EQ(keys, "a\x1b[A\x7f\r");
  EXPECT_FALSE(dev.keyWaiting());
  EXPECT_EQ(testing::endingOf([&] { dev.readKey(true); }), Ending::InputEnded);
}

TEST_F(TerminalDeviceStreamTest, KeyWaitingSeesScriptBytesWithoutTakingThem) {
  TerminalDevice& dev = device();
  EXPECT_FALSE(dev.keyWaiting());
  send("q");
  EXPECT_TRUE(dev.keyWaiting());
  EXPECT_TRUE(dev.keyWaiting());
  EXPECT_EQ(dev.readKey(false)->text, "q");
  EXPECT_FALSE(dev.keyWaiting());
}

TEST_F(TerminalDeviceStreamTest, InterruptIsCtrlBreakAlsoWithoutAKeyboard) {
  TerminalDevice& dev = device();
  raise(SIGINT);
  std::optional<KeyPress> key = dev.readKey(true);
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->ctrlBreak);
  EXPECT_EQ(TerminalDevice::pendingSignal(), 0);
}

// Standard input that does not block says EAGAIN while the script has
// nothing more yet: the wait sleeps until the next byte.
TEST_F(TerminalDeviceStreamTest, ScriptThatDoesNotBlockIsWaitedForWithoutSpinning) {
  fcntl(input_, F_SETFL, fcntl(input_, F_GETFL) | O_NONBLOCK);
  TerminalDevice& dev = device();
  std::thread script([this] {
    std::this_thread::sleep_for(milliseconds(300));
    send("k");
  });
  timespec cpuBefore{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuBefore);
  const std::optional<KeyPress> key = dev.readKey(true);
  timespec cpuAfter{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuAfter);
  script.join();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->text, "k");
  const double cpuMs =
      (cpuAfter.tv_sec - cpuBefore.tv_sec) * 1e3 + (cpuAfter.tv_nsec - cpuBefore.tv_nsec) / 1e6;
  EXPECT_LT(cpuMs, 100.0) << "the wait spun";
}

// On a terminal of the PuTTY family, ESC O D is Ctrl-Left.
TEST_F(TerminalDeviceTest, PuttyCtrlLeftArrivesAsCtrlLeft) {
  TerminalDevice::Options putty;
  putty.putty = true;
  TerminalDevice& dev = device(putty);
  type("\x1bOD\x1b[D");
  EXPECT_EQ(dev.readKey(true)->text, std::string("\0s", 2));
  EXPECT_EQ(dev.readKey(true)->text, std::string("\0K", 2));
}

// Type-ahead on a pseudo-terminal in raw mode, far more than the queue
// holds: the input reads only while there is room, so the rest waits in the
// terminal's queue and the typist waits for room there; every key comes
// out, in the order typed.
TEST(TerminalInputTest, TypeAheadIsHeldInABoundedQueueAndNoKeyIsLost) {
  SUBFORGE_SKIP_WITHOUT_PTY();
  testing::PseudoTerminal pty;
  const int master = pty.master();
  const int slave = pty.slave();
  termios raw = pty.original();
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
}

}  // namespace
}  // namespace subforge

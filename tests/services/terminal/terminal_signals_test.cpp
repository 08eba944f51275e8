// SPDX-License-Identifier: MIT
// The signals of the terminal device: a stop acted on once and the terminal
// given back on a line of its own, a crash and a stack overflow giving it
// back too, a suspend and a resume keeping the keys typed.

#include "services/terminal/terminal_signals.h"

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
#include "services/files/file_system.h"
#include "services/files/text_file.h"
#include "services/terminal/terminal_device.h"
#include "support/pseudo_terminal.h"
#include "support/raised_failure.h"
#include "support/run_files.h"
#include "support/terminal_picture.h"
#include "terminal_device_fixture.h"

namespace subforge {
namespace {

using testing::TerminalPicture;

TEST_F(TerminalDeviceTest, TerminationThrowsTheSignalsEndingOnce) {
  TerminalDevice& dev = device();
  raise(SIGTERM);
  try {
    dev.keyWaiting();
    FAIL() << "no signal stop";
  } catch (const RunEnd& stop) {
    EXPECT_EQ(stop.how, Ending::Signal);
    EXPECT_EQ(stop.number, SIGTERM);
  }
  // The end sequence still uses the device afterwards.
  EXPECT_NO_THROW(dev.keyWaiting());
  EXPECT_NO_THROW(dev.show(Screen(), CursorShape::Hidden, true));
  EXPECT_NO_THROW(dev.bell());
  EXPECT_EQ(TerminalDevice::pendingSignal(), SIGTERM);

  dev.restore();
  struct sigaction action{};
  sigaction(SIGTERM, nullptr, &action);
  EXPECT_EQ(action.sa_handler, SIG_DFL) << "the handler found at start is back";
}

// The signal is handled on another thread, so the wait is not interrupted
// and only the handler's wake-up can end it.
TEST_F(TerminalDeviceTest, HangupWakesAKeyWait) {
  TerminalDevice& dev = device();
  std::atomic<bool> blocked{false};
  std::thread sender([&blocked] {
    while (!blocked) std::this_thread::sleep_for(milliseconds(1));
    std::this_thread::sleep_for(milliseconds(20));
    kill(getpid(), SIGHUP);
  });
  sigset_t hangup;
  sigemptyset(&hangup);
  sigaddset(&hangup, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &hangup, nullptr);
  blocked = true;
  const auto start = steady_clock::now();
  try {
    dev.readKey(true);
    ADD_FAILURE() << "the wait returned without a signal stop";
  } catch (const RunEnd& stop) {
    EXPECT_EQ(stop.how, Ending::Signal);
    EXPECT_EQ(stop.number, SIGHUP);
  }
  EXPECT_LT(steady_clock::now() - start, milliseconds(1000)) << "woken by the signal itself";
  sender.join();
  pthread_sigmask(SIG_UNBLOCK, &hangup, nullptr);
}

TEST_F(TerminalDeviceTest, CrashGivesTheTerminalBackAndDiesOfTheSignal) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TerminalDevice dev(slave_, slave_, {});
    dev.show(Screen(), CursorShape::Hidden, true);
    std::abort();
  }
  int status = 0;
  const auto deadline = steady_clock::now() + milliseconds(5000);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      FAIL() << "the crashed child did not end";
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_TRUE(sameAttributes(after, original_));
  TerminalPicture picture(25, 80);
  picture.feed(drainScreen());
  EXPECT_TRUE(picture.cursorVisible());
  EXPECT_EQ(picture.cursorShape(), "0");
  EXPECT_FALSE(picture.keypadApplication()) << "the keypad left in application mode";
}

// Recurses until the stack is used up (the limit is never reached in
// practice); the frames cannot be folded away.
int overflowTheStack(long depth, long limit) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == limit) return frame[0];
  return overflowTheStack(depth + 1, limit) + frame[0];
}

// A stack overflow leaves the crash handler no room on the thread's own
// stack: it runs on the alternate stack, gives the terminal back and the
// process still dies of SIGSEGV.
TEST_F(TerminalDeviceTest, StackOverflowGivesTheTerminalBackAndDiesOfTheSignal) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's runtime reports a stack overflow in a forked child itself "
                  "and does not pass the signal on";
#endif
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A small stack, so that the overflow comes soon.
    const rlimit small{1 << 20, 1 << 20};
    setrlimit(RLIMIT_STACK, &small);
    TerminalDevice dev(slave_, slave_, {});
    dev.show(Screen(), CursorShape::Hidden, true);
    _exit(overflowTheStack(0, std::numeric_limits<long>::max()));
  }
  int status = 0;
  ASSERT_TRUE(waitForChild(child, 0, status)) << "the overflowing child did not end";
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's handler, which the crash handler passes the signal
  // on to, reports the overflow and exits.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
#else
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
#endif
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_TRUE(sameAttributes(after, original_)) << "raw mode left after the overflow";
  TerminalPicture picture(25, 80);
  picture.feed(drainScreen());
  EXPECT_TRUE(picture.cursorVisible());
}

struct StopCase {
  const char* name;
  int sig;
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

class TerminalDeviceStopTest : public TerminalDeviceTest,
                               public ::testing::WithParamInterface<StopCase> {};

// Every signal whose default action ends the process is a stop: acted on
// once at the next device call, ending every key wait, and the terminal is
// given back with the cursor at the start of a blank row 25, where the
// shell's message then stands on a line of its own.
TEST_P(TerminalDeviceStopTest, IsActedOnOnceAndGivesTheTerminalBackOnALineOfItsOwn) {
  const int sig = GetParam().sig;
  TerminalDevice& dev = device();
  Screen screen;
  screen.place(24, 1);
  screen.write("the last row of the text area", false);
  screen.place(13, 10);
  dev.show(screen, CursorShape::Hidden, true);

  raise(sig);
  EXPECT_EQ(TerminalDevice::pendingSignal(), sig);
  try {
    dev.keyWaiting();
    FAIL() << "no signal stop";
  } catch (const RunEnd& stop) {
    EXPECT_EQ(stop.how, Ending::Signal);
    EXPECT_EQ(stop.number, sig);
  }
  EXPECT_NO_THROW(dev.show(screen, CursorShape::Hidden, true)) << "thrown once";
  EXPECT_EQ(testing::endingOf([&] { dev.readKey(true); }), Ending::Signal)
      << "a key wait outlasts the stop";
  dev.restore();

  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_TRUE(sameAttributes(after, original_));
  TerminalPicture picture(25, 80);
  picture.feed(drainScreen());
  EXPECT_TRUE(picture.faults().empty());
  EXPECT_EQ(picture.differences(screen, utf8Glyph), "");
  EXPECT_TRUE(picture.cursorVisible());
  EXPECT_EQ(picture.cursorShape(), "0");
  EXPECT_EQ(picture.cursorRow(), 25);
  EXPECT_EQ(picture.cursorColumn(), 1);
  EXPECT_FALSE(picture.cursorKeysApplication());
  EXPECT_FALSE(picture.keypadApplication());
  struct sigaction action{};
  sigaction(sig, nullptr, &action);
  EXPECT_EQ(action.sa_handler, SIG_DFL) << "the action found at start is back";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, TerminalDeviceStopTest,
    ::testing::Values(StopCase{"SIGTERM", SIGTERM}, StopCase{"SIGHUP", SIGHUP},
                      StopCase{"SIGQUIT", SIGQUIT}, StopCase{"SIGPIPE", SIGPIPE},
                      StopCase{"SIGUSR1", SIGUSR1}, StopCase{"SIGUSR2", SIGUSR2},
                      StopCase{"SIGALRM", SIGALRM}, StopCase{"SIGVTALRM", SIGVTALRM},
                      StopCase{"SIGXCPU", SIGXCPU}, StopCase{"SIGXFSZ", SIGXFSZ},
                      StopCase{"SIGRTMIN", SIGRTMIN}, StopCase{"SIGRTMAX", SIGRTMAX}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// On a terminal of 24 rows the give-back blanks row 24 for the shell.
TEST_F(TerminalDeviceTest, StopOnA24RowTerminalGivesBackRow24) {
  setSize(24, 80);
  TerminalDevice& dev = device();
  Screen screen;
  screen.place(24, 1);
  screen.write("text on row 24", false);
  dev.show(screen, CursorShape::Hidden, true);
  raise(SIGTERM);
  EXPECT_EQ(testing::endingOf([&] { dev.keyWaiting(); }), Ending::Signal);
  dev.restore();
  TerminalPicture picture(24, 80);
  picture.feed(drainScreen());
  EXPECT_EQ(picture.cursorRow(), 24);
  EXPECT_EQ(picture.cursorColumn(), 1);
  EXPECT_EQ(picture.cell(24, 1), " ");
  EXPECT_TRUE(picture.cursorVisible());
}

// A terminating signal that the caller ignored (nohup) stays ignored, and so
// does a SIGINT ignored by a shell for a job in the background: no stop and
// no Ctrl-Break key come of them.
TEST_F(TerminalDeviceTest, IgnoredSignalStaysIgnored) {
  const int ignored[] = {SIGUSR1, SIGINT};
  for (int sig : ignored) std::signal(sig, SIG_IGN);
  TerminalDevice& dev = device();
  for (int sig : ignored) raise(sig);
  EXPECT_EQ(TerminalDevice::pendingSignal(), 0);
  bool waiting = true;
  EXPECT_NO_THROW(waiting = dev.keyWaiting());
  EXPECT_FALSE(waiting) << "an ignored SIGINT came as Ctrl-Break";
  dev.restore();
  for (int sig : ignored) {
    struct sigaction action{};
    sigaction(sig, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_IGN) << strsignal(sig);
    std::signal(sig, SIG_DFL);
  }
}

// A child process on the terminal, stopped and continued from here as a
// shell would: with the terminal as its controlling terminal, and on a
// terminal that it has without controlling it (started under setsid),
// where no job control decides who owns it. While it is stopped the
// terminal has its settings of start, the cursor is shown at the bottom
// and the keypad is back in normal mode; no key typed before the stop is
// left for the shell to take, also when more was typed than the program
// keeps (the rest is dropped). The window shrinks while the child is
// stopped, and its resize signal, if any, goes to no one but the stopped
// child: after SIGCONT the screen is drawn again for the new size, in
// application keypad mode, and the keys kept arrive in order before the
// one typed after the resume.
struct SuspendCase {
  const char* name;
  bool controlling;
  std::size_t typedAhead;
};

void PrintTo(const SuspendCase& c, std::ostream* os) {
  *os << c.name;
}

class TerminalDeviceSuspendTest : public TerminalDeviceTest,
                                  public ::testing::WithParamInterface<SuspendCase> {};

// The typed-ahead text: 'a', then digits, never the 'b' typed after the
// resume.
char typedAheadAt(std::size_t i) {
  return i == 0 ? 'a' : static_cast<char>('0' + i % 10);
}

TEST_P(TerminalDeviceSuspendTest, SuspendGivesTheTerminalBackAndResumeDrawsItAgainKeepingTheKeys) {
  const SuspendCase c = GetParam();
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's runtime cannot take signals in a child forked from a "
                  "threaded program; the suspend test of the whole program covers it";
#endif
  int toParent[2];
  int toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  Screen screen;
  screen.place(12, 20);
  screen.write("the screen of the program", false);
  screen.place(20, 50);
  screen.write("past the sixtieth column", false);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(toParent[0]);
    close(toChild[1]);
    setsid();
    if (c.controlling && ioctl(slave_, TIOCSCTTY, 0) != 0) _exit(4);
    TerminalDevice dev(slave_, slave_, {});
    dev.show(screen, CursorShape::Hidden, true);
    char go = 0;
    if (write(toParent[1], "r", 1) != 1 || read(toChild[0], &go, 1) != 1) _exit(2);
    // Every key up to the one typed after the resume.
    std::string keys;
    while (keys.size() <= TerminalSignals::kKeptInputBytes && keys.find('b') == std::string::npos)
      keys += dev.readKey(true)->text;
    dev.restore();
    const ssize_t n = write(toParent[1], keys.data(), keys.size());
    _exit(n == static_cast<ssize_t>(keys.size()) ? 0 : 3);
  }
  close(toParent[1]);
  close(toChild[0]);
  struct Pipes {
    int fromChild, toChild;
    ~Pipes() {
      close(fromChild);
      close(toChild);
    }
  } pipes{toParent[0], toChild[1]};
  char ready = 0;
  ASSERT_EQ(read(pipes.fromChild, &ready, 1), 1);
  TerminalPicture given(25, 80);
  given.feed(drainScreen());
  EXPECT_TRUE(given.cursorKeysApplication());
  EXPECT_TRUE(given.keypadApplication());
  std::string typed;
  for (std::size_t i = 0; i < c.typedAhead; ++i) typed += typedAheadAt(i);
  type(typed);
  ASSERT_TRUE(waitForQueuedBytes(static_cast<int>(std::min<std::size_t>(typed.size(), 4000))));

  ASSERT_EQ(kill(child, SIGTSTP), 0);
  int status = 0;
  ASSERT_TRUE(waitForChild(child, WUNTRACED, status)) << "the child did not stop";
  ASSERT_TRUE(WIFSTOPPED(status));
  termios stopped{};
  ASSERT_EQ(tcgetattr(slave_, &stopped), 0);
  EXPECT_TRUE(sameAttributes(stopped, original_)) << "raw mode while stopped";
  given.feed(drainScreen());
  EXPECT_TRUE(given.cursorVisible());
  EXPECT_EQ(given.cursorRow(), 25);
  EXPECT_EQ(given.cursorColumn(), 1);
  EXPECT_FALSE(given.cursorKeysApplication());
  EXPECT_FALSE(given.keypadApplication());
  // The shell reads whatever is there, as raw as it likes, then puts the
  // settings back.
  termios shell = original_;
  shell.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  shell.c_cc[VMIN] = 0;
  shell.c_cc[VTIME] = 0;
  ASSERT_EQ(tcsetattr(slave_, TCSANOW, &shell), 0);
  char stolen[256];
  EXPECT_LE(read(slave_, stolen, sizeof stolen), 0) << "keys typed before the stop were left";
  ASSERT_EQ(tcsetattr(slave_, TCSANOW, &original_), 0);
  setSize(20, 60);

  ASSERT_EQ(kill(child, SIGCONT), 0);
  TerminalPicture resumed(20, 60);
  resumed.feed(drainScreen(100));
  EXPECT_GE(resumed.erases(), 1);
  EXPECT_EQ(resumed.differences(screen, utf8Glyph), "");
  EXPECT_TRUE(resumed.faults().empty()) << resumed.faults().front();
  EXPECT_FALSE(resumed.cursorVisible());
  EXPECT_TRUE(resumed.cursorKeysApplication());
  EXPECT_TRUE(resumed.keypadApplication());
  termios raw{};
  ASSERT_EQ(tcgetattr(slave_, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u) << "raw mode back";

  type("b");
  ASSERT_EQ(write(pipes.toChild, "g", 1), 1);
  std::string keys;
  const auto deadline = steady_clock::now() + milliseconds(5000);
  while (keys.find('b') == std::string::npos && steady_clock::now() < deadline) {
    pollfd in{pipes.fromChild, POLLIN, 0};
    char bytes[4096];
    if (poll(&in, 1, 20) <= 0) continue;
    const ssize_t n = read(pipes.fromChild, bytes, sizeof bytes);
    if (n <= 0) break;
    keys.append(bytes, static_cast<std::size_t>(n));
  }
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.back(), 'b');
  const std::string kept = keys.substr(0, keys.size() - 1);
  EXPECT_GE(kept.size(), 1u) << "the first key typed was lost";
  EXPECT_LE(kept.size(), TerminalSignals::kKeptInputBytes);
  EXPECT_TRUE(typed.starts_with(kept)) << "the keys kept are not what was typed first";
  if (typed.size() <= TerminalSignals::kKeptInputBytes / 2) {
    EXPECT_EQ(kept, typed);
  }
  ASSERT_TRUE(waitForChild(child, 0, status, milliseconds(keys.back() == 'b' ? 5000 : 0)));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, TerminalDeviceSuspendTest,
    ::testing::Values(SuspendCase{"ControllingTerminal", true, 1},
                      SuspendCase{"NotControllingTerminal", false, 1},
                      SuspendCase{"ControllingTerminalMoreTypedThanKept", true, 9000},
                      SuspendCase{"NotControllingTerminalMoreTypedThanKept", false, 9000}),
    [](const ::testing::TestParamInfo<SuspendCase>& info) { return info.param.name; });

// A pending stop ends a read of a file that would take long (millions of
// NUL bytes, which hold no line): the next read is refused.
TEST_F(TerminalDeviceStreamTest, StopEndsALongReadOfAFile) {
  testing::CurrentScratchDir scratch("long-read");
  {
    const int fd = ::open("STATES.TXT", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{64} << 30), 0);  // 64 GB of NUL bytes, sparse
    close(fd);
  }
  device();
  TextFile files(systemFileSystem());
  files.open("STATES.TXT", 1, FileMode::Reading);
  DelayedSignal term(SIGTERM, milliseconds(200));
  EXPECT_EQ(testing::endingOf([&] { files.readLine(1); }), Ending::Signal);
  EXPECT_LT(term.sinceSent(), milliseconds(1000));
  EXPECT_NO_THROW(files.closeAll());
}

}  // namespace
}  // namespace subforge

// SPDX-License-Identifier: MIT
#include "services/terminal/terminal_device.h"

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
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include "services/console/screen.h"
#include "services/failures/failure_transfer.h"
#include "services/files/file_system.h"
#include "services/files/text_file.h"
#include "services/terminal/code_page.h"
#include "support/raised_failure.h"
#include "support/run_files.h"
#include "support/terminal_picture.h"

namespace subforge {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::TerminalPicture;

auto utf8Glyph = [](unsigned char byte) { return code_page::glyphUtf8(byte); };

bool sameAttributes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// A key wait that never ends would hang the test run: after a few seconds
// the watchdog sends SIGTERM, which makes the device's wait throw
// the RunEnd of the signal (or ends the test program when no device is active).
// Like the program's own helper thread, the watchdog takes no signal, so
// that a signal which a test blocks on its main thread goes to the thread
// the test meant, which the test joins before it ends. The constructor
// returns once the thread waits, so that a test that forks never does so
// while the new thread is still starting: a child copies the locks of the
// thread library and the sanitizer runtime held at that moment, held for
// good.
class Watchdog {
 public:
  Watchdog()
      : thread_([this] {
          sigset_t all;
          sigfillset(&all);
          pthread_sigmask(SIG_BLOCK, &all, nullptr);
          std::unique_lock<std::mutex> lock(mutex_);
          waiting_ = true;
          done_.notify_one();
          if (!done_.wait_for(lock, std::chrono::seconds(10), [this] { return finished_; })) {
            kill(getpid(), SIGTERM);
          }
        }) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return waiting_; });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool waiting_ = false;
  bool finished_ = false;
  std::thread thread_;
};

// A pseudo-terminal: the device gets the slave side, the test types on and
// reads the screen from the master side.
class TerminalDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = ::open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    setSize(25, 80);
    ASSERT_EQ(tcgetattr(slave_, &original_), 0);
  }

  void TearDown() override {
    device_.reset();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }

  TerminalDevice& device(TerminalDevice::Options options = {}) {
    device_ = std::make_unique<TerminalDevice>(slave_, slave_, options);
    return *device_;
  }

  void setSize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
  }

  void type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Waits until the device has a key (the pty hands typed bytes over a
  // moment later), at most one second.
  bool waitForKey(TerminalDevice& dev) {
    const auto deadline = steady_clock::now() + milliseconds(1000);
    while (!dev.keyWaiting()) {
      if (steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
  }

  // Waits until `count` typed bytes wait in the terminal's input queue, not
  // yet read by the device, at most one second.
  bool waitForQueuedBytes(int count) {
    const auto deadline = steady_clock::now() + milliseconds(1000);
    int queued = 0;
    while (ioctl(slave_, FIONREAD, &queued) == 0 && queued < count) {
      if (steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(milliseconds(1));
    }
    return queued >= count;
  }

  // Everything the device has sent to the terminal so far, waiting up to
  // `quietMs` for bytes still on their way.
  std::string drainScreen(int quietMs = 30) {
    std::string bytes;
    char buffer[4096];
    pollfd in{master_, POLLIN, 0};
    while (poll(&in, 1, quietMs) > 0) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
  }

  int master_ = -1;
  int slave_ = -1;
  termios original_{};
  std::unique_ptr<TerminalDevice> device_;
  Watchdog watchdog_;
};

TEST_F(TerminalDeviceTest, RawModeIsSetAndTheOriginalSettingsComeBack) {
  TerminalDevice& dev = device();
  EXPECT_TRUE(dev.inputIsTerminal());
  EXPECT_TRUE(dev.outputIsTerminal());

  termios raw{};
  ASSERT_EQ(tcgetattr(slave_, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
  EXPECT_EQ(raw.c_oflag, original_.c_oflag) << "output processing is left alone";

  dev.restore();
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_TRUE(sameAttributes(after, original_));
  dev.restore();  // a second restore changes nothing
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_TRUE(sameAttributes(after, original_));
}

TEST_F(TerminalDeviceTest, SizeComesFromTheTerminal) {
  setSize(30, 100);
  TerminalDevice& dev = device();
  EXPECT_EQ(dev.rows(), 30);
  EXPECT_EQ(dev.columns(), 100);
}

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

TEST_F(TerminalDeviceTest, ShowDrawsThePictureAndRestoreHandsTheCursorBack) {
  TerminalDevice& dev = device();
  Screen screen;
  screen.place(4, 20);
  screen.write("Forward sub-file generation", false);
  screen.place(25, 78);
  screen.write("end", false);
  screen.place(13, 10);
  dev.show(screen, CursorShape::Underline, true);

  TerminalPicture picture(25, 80);
  picture.feed(drainScreen());
  EXPECT_EQ(picture.differences(screen, utf8Glyph), "");
  EXPECT_TRUE(picture.faults().empty());
  EXPECT_TRUE(picture.cursorVisible());
  EXPECT_EQ(picture.cursorShape(), "4");
  EXPECT_EQ(picture.cursorRow(), 13);
  EXPECT_EQ(picture.cursorColumn(), 10);

  dev.show(screen, CursorShape::Hidden, true);
  dev.restore();
  picture.feed(drainScreen());
  EXPECT_TRUE(picture.faults().empty());
  EXPECT_TRUE(picture.cursorVisible());
  EXPECT_EQ(picture.cursorShape(), "0");
  EXPECT_EQ(picture.cursorRow(), 13);
  EXPECT_EQ(picture.cursorColumn(), 10);
  EXPECT_EQ(picture.differences(screen, utf8Glyph), "") << "the last screen stays visible";
}

TEST_F(TerminalDeviceTest, RapidDeferredUpdatesAreDrawnAtABoundedRate) {
  TerminalDevice& dev = device();
  Screen screen;
  TerminalPicture picture(25, 80);
  dev.show(screen, CursorShape::Hidden, true);
  picture.feed(drainScreen());

  constexpr int kUpdates = 10'000;
  std::size_t sent = 0;
  auto take = [&](int quietMs) {
    const std::string bytes = drainScreen(quietMs);
    sent += bytes.size();
    picture.feed(bytes);
  };
  const auto start = steady_clock::now();
  for (int i = 1; i <= kUpdates; ++i) {
    screen.place(14, 20);
    screen.write("Data Line Number  : " + std::to_string(i) + " ", false);
    dev.show(screen, CursorShape::Hidden, false);
    if (i % 500 == 0) take(0);
  }
  const auto elapsed = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
  take(30);
  // A frame at most every 25 ms (a coarse clock may be a few ms early), each
  // changing a few digits.
  const std::size_t frames = static_cast<std::size_t>(elapsed.count()) / 20 + 2;
  EXPECT_LE(sent, frames * 40) << elapsed.count() << " ms";

  dev.show(screen, CursorShape::Hidden, true);
  picture.feed(drainScreen());
  EXPECT_EQ(picture.differences(screen, utf8Glyph), "") << "the final frame is drawn";
  EXPECT_TRUE(picture.faults().empty());
}

// The program may go on without calling the device for a while (a slow
// station list): the frame the rate limit held back must still appear.
TEST_F(TerminalDeviceTest, HeldBackFrameIsDrawnWithoutAFurtherCall) {
  TerminalDevice& dev = device();
  Screen screen;
  TerminalPicture picture(25, 80);
  dev.show(screen, CursorShape::Hidden, true);
  screen.place(14, 20);
  screen.write("Data Line Number  : 60 ", false);
  dev.show(screen, CursorShape::Hidden, false);  // right after a frame: held back
  picture.feed(drainScreen(0));

  std::this_thread::sleep_for(milliseconds(3 * TerminalDevice::kFrameIntervalNs / 1'000'000));
  picture.feed(drainScreen());
  EXPECT_EQ(picture.differences(screen, utf8Glyph), "");
  EXPECT_TRUE(picture.faults().empty());
}

TEST_F(TerminalDeviceTest, RestoreDrawsAFrameStillHeldBack) {
  TerminalDevice& dev = device();
  Screen screen;
  dev.show(screen, CursorShape::Hidden, true);
  screen.place(13, 10);
  screen.write("last", false);
  dev.show(screen, CursorShape::Hidden, false);
  dev.restore();
  TerminalPicture picture(25, 80);
  picture.feed(drainScreen());
  EXPECT_EQ(picture.differences(screen, utf8Glyph), "");
  EXPECT_EQ(picture.cursorRow(), 13);
  EXPECT_EQ(picture.cursorColumn(), 14);
}

// Whatever the size before, the screen is drawn again at the new size:
// what fits of the 25 rows of 80 columns on a smaller terminal, all of it
// (and nothing else) on one of that size or larger.
TEST_F(TerminalDeviceTest, ResizeDrawsTheModelAgainAtTheNewSize) {
  setSize(30, 100);
  TerminalDevice& dev = device();
  Screen screen;
  screen.place(2, 2);
  screen.write("still here", false);
  screen.place(24, 75);
  screen.write("bottom", false);  // wraps to row 25, column 1
  screen.place(24, 70);
  dev.show(screen, CursorShape::Underline, true);
  drainScreen();

  struct Step {
    int rows;
    int columns;
  };
  for (const Step step : {Step{25, 80}, Step{24, 80}, Step{20, 60}, Step{25, 80}, Step{40, 120}}) {
    SCOPED_TRACE(std::to_string(step.columns) + "x" + std::to_string(step.rows));
    setSize(step.rows, step.columns);
    raise(SIGWINCH);
    TerminalPicture picture(step.rows, step.columns);
    // Drawn at once while a key is awaited, or by the pacer when the
    // program is busy: either way without a further call.
    picture.feed(drainScreen(60));
    EXPECT_EQ(picture.erases(), 1);
    EXPECT_EQ(picture.differences(screen, utf8Glyph), "");
    EXPECT_TRUE(picture.faults().empty()) << picture.faults().front();
    for (int row = 1; row <= step.rows; ++row) {
      for (int column = 1; column <= step.columns; ++column) {
        if (row > 25 || column > 80) {
          ASSERT_EQ(picture.cell(row, column), " ") << row << "," << column;
        }
      }
    }
    // The cursor stands where the screen has it, in the terminal.
    EXPECT_EQ(picture.cursorRow(), std::min(24, step.rows));
    EXPECT_EQ(picture.cursorColumn(), std::min(70, step.columns));
  }
  EXPECT_EQ(dev.rows(), 30) << "the size found at start";
}

TEST_F(TerminalDeviceTest, ResizeWhileAKeyIsAwaitedIsDrawnBeforeTheKey) {
  TerminalDevice& dev = device();
  Screen screen;
  screen.place(2, 2);
  screen.write("abc", false);
  dev.show(screen, CursorShape::Hidden, true);
  drainScreen();
  setSize(24, 80);
  raise(SIGWINCH);
  type("k");
  EXPECT_EQ(dev.readKey(true)->text, "k");
  TerminalPicture picture(24, 80);
  picture.feed(drainScreen());
  EXPECT_EQ(picture.erases(), 1);
  EXPECT_EQ(picture.differences(screen, utf8Glyph), "");
}

// A new screen is drawn only when it is finished: the clear that begins it
// is not sent on its own, also after a long quiet time.
TEST_F(TerminalDeviceTest, ANewScreenIsDrawnWholeNotItsClearAlone) {
  TerminalDevice& dev = device();
  Screen screen;
  screen.place(12, 20);
  screen.write("old screen", false);
  dev.show(screen, CursorShape::Hidden, true);
  TerminalPicture picture(25, 80);
  picture.feed(drainScreen());
  std::this_thread::sleep_for(milliseconds(3 * TerminalDevice::kFrameIntervalNs / 1'000'000));

  screen.clear();
  dev.show(screen, CursorShape::Hidden, false);
  screen.place(12, 20);
  screen.write("Stand-By Creating Header Files", false);
  dev.show(screen, CursorShape::Hidden, false);
  EXPECT_EQ(drainScreen(0), "") << "drawn before the frame interval passed";

  picture.feed(drainScreen(60));
  EXPECT_EQ(picture.differences(screen, utf8Glyph), "");
  EXPECT_TRUE(picture.faults().empty());
}

TEST_F(TerminalDeviceTest, BellFollowsTheDrawing) {
  TerminalDevice& dev = device();
  Screen screen;
  screen.place(1, 1);
  screen.write("x", false);
  dev.show(screen, CursorShape::Hidden, true);
  dev.bell();
  const std::string sent = drainScreen();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), '\a');
  EXPECT_NE(sent.find('x'), std::string::npos);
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
}

// Waits for a change of the child's state (WUNTRACED: also a stop), at most
// `limit`; the child is killed when it does not come.
bool waitForChild(pid_t child, int options, int& status, milliseconds limit = milliseconds(5000)) {
  const auto deadline = steady_clock::now() + limit;
  while (waitpid(child, &status, options | WNOHANG) == 0) {
    if (steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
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

// Sends `sig` to the process from another thread after `delay`, as a
// signal from outside comes: the thread itself never takes it, and the
// main thread may or may not be the one that does.
class DelayedSignal {
 public:
  DelayedSignal(int sig, milliseconds delay)
      : thread_([this, sig, delay] {
          sigset_t only;
          sigemptyset(&only);
          sigaddset(&only, sig);
          pthread_sigmask(SIG_BLOCK, &only, nullptr);
          std::this_thread::sleep_for(delay);
          sentAt_ = steady_clock::now();
          sent_ = true;
          kill(getpid(), sig);
        }) {}
  ~DelayedSignal() { thread_.join(); }
  // How long ago the signal was sent.
  milliseconds sinceSent() const {
    return std::chrono::duration_cast<milliseconds>(steady_clock::now() - sentAt_.load());
  }
  bool sent() const { return sent_; }

 private:
  std::atomic<steady_clock::time_point> sentAt_{};
  std::atomic<bool> sent_{false};
  std::thread thread_;
};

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

// Output that does not drain (nobody reads the terminal) holds a write; a
// stop ends it, and the give-back too, within the limit.
TEST_F(TerminalDeviceTest, StopEndsAWriteToATerminalThatDoesNotDrain) {
  TerminalDevice& dev = device();
  Screen screen;
  bool stopped = false;
  {
    DelayedSignal term(SIGTERM, milliseconds(200));
    try {
      for (int i = 0; i < 1'000'000; ++i) {
        for (int row = 1; row <= 24; ++row) {
          screen.place(row, 1);
          screen.write(std::string(80, static_cast<char>('A' + (i + row) % 26)), false);
        }
        dev.show(screen, CursorShape::Hidden, true);
      }
    } catch (const RunEnd& stop) {
      EXPECT_EQ(stop.how, Ending::Signal);
      stopped = stop.number == SIGTERM;
    }
    ASSERT_TRUE(term.sent()) << "the terminal took every frame";
    EXPECT_LT(term.sinceSent(), milliseconds(1000));
    const auto start = steady_clock::now();
    dev.restore();
    EXPECT_LT(steady_clock::now() - start, milliseconds(1000)) << "the give-back waited";
  }
  EXPECT_TRUE(stopped);
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_TRUE(sameAttributes(after, original_));
}

// The terminal hangs up (its window closed) while SIGHUP is ignored: a key
// wait ends with the end of input, at once, and drawing and the give-back
// neither hang nor fail.
TEST_F(TerminalDeviceTest, HungUpTerminalIsTheEndOfInput) {
  std::signal(SIGHUP, SIG_IGN);
  TerminalDevice& dev = device();
  Screen screen;
  dev.show(screen, CursorShape::Hidden, true);
  close(master_);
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

// The give-back's last flush fails (the output terminal is gone): the
// settings of the input terminal still come back.
TEST_F(TerminalDeviceTest, LastFlushFailingStillGivesBackTheSettings) {
  const int outMaster = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(outMaster, 0);
  ASSERT_EQ(grantpt(outMaster), 0);
  ASSERT_EQ(unlockpt(outMaster), 0);
  const int outSlave = ::open(ptsname(outMaster), O_RDWR | O_NOCTTY);
  ASSERT_GE(outSlave, 0);
  {
    TerminalDevice dev(slave_, outSlave, {});
    Screen screen;
    screen.write("drawn", false);
    dev.show(screen, CursorShape::Hidden, true);
    close(outMaster);
    screen.write(" and more", false);
    dev.show(screen, CursorShape::Hidden, false);
    const auto start = steady_clock::now();
    dev.restore();
    EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
  }
  close(outSlave);
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_TRUE(sameAttributes(after, original_));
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

// A child process on the terminal, stopped and continued from here as a
// shell would: with the terminal as its controlling terminal, and on a
// terminal that it has without controlling it (started under setsid),
// where no job control decides who owns it. While it is stopped the
// terminal has its settings of start and the cursor is shown at the
// bottom; a key typed before the stop is not left for the shell to take;
// after SIGCONT the screen is drawn again and both keys arrive in order.
class TerminalDeviceSuspendTest : public TerminalDeviceTest,
                                  public ::testing::WithParamInterface<bool> {};

TEST_P(TerminalDeviceSuspendTest, SuspendGivesTheTerminalBackAndResumeDrawsItAgainKeepingTheKeys) {
  const bool controlling = GetParam();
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
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(toParent[0]);
    close(toChild[1]);
    setsid();
    if (controlling && ioctl(slave_, TIOCSCTTY, 0) != 0) _exit(4);
    TerminalDevice dev(slave_, slave_, {});
    dev.show(screen, CursorShape::Hidden, true);
    char go = 0;
    if (write(toParent[1], "r", 1) != 1 || read(toChild[0], &go, 1) != 1) _exit(2);
    std::string keys;
    for (int i = 0; i < 2; ++i) keys += dev.readKey(true)->text;
    dev.restore();
    _exit(write(toParent[1], keys.data(), keys.size()) == 2 ? 0 : 3);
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
  drainScreen();
  type("a");
  ASSERT_TRUE(waitForQueuedBytes(1));

  ASSERT_EQ(kill(child, SIGTSTP), 0);
  int status = 0;
  ASSERT_TRUE(waitForChild(child, WUNTRACED, status)) << "the child did not stop";
  ASSERT_TRUE(WIFSTOPPED(status));
  termios stopped{};
  ASSERT_EQ(tcgetattr(slave_, &stopped), 0);
  EXPECT_TRUE(sameAttributes(stopped, original_)) << "raw mode while stopped";
  TerminalPicture given(25, 80);
  given.feed(drainScreen());
  EXPECT_TRUE(given.cursorVisible());
  EXPECT_EQ(given.cursorRow(), 25);
  EXPECT_EQ(given.cursorColumn(), 1);
  // The shell reads whatever is there, as raw as it likes, then puts the
  // settings back.
  termios shell = original_;
  shell.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  shell.c_cc[VMIN] = 0;
  shell.c_cc[VTIME] = 0;
  ASSERT_EQ(tcsetattr(slave_, TCSANOW, &shell), 0);
  char stolen[16];
  EXPECT_LE(read(slave_, stolen, sizeof stolen), 0) << "the key typed before the stop was left";
  ASSERT_EQ(tcsetattr(slave_, TCSANOW, &original_), 0);

  ASSERT_EQ(kill(child, SIGCONT), 0);
  TerminalPicture resumed(25, 80);
  resumed.feed(drainScreen(100));
  EXPECT_GE(resumed.erases(), 1);
  EXPECT_EQ(resumed.differences(screen, utf8Glyph), "");
  EXPECT_FALSE(resumed.cursorVisible());
  termios raw{};
  ASSERT_EQ(tcgetattr(slave_, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u) << "raw mode back";

  type("b");
  ASSERT_EQ(write(pipes.toChild, "g", 1), 1);
  std::string keys;
  const auto deadline = steady_clock::now() + milliseconds(2000);
  while (keys.size() < 2 && steady_clock::now() < deadline) {
    pollfd in{pipes.fromChild, POLLIN, 0};
    char byte = 0;
    if (poll(&in, 1, 20) > 0 && read(pipes.fromChild, &byte, 1) == 1) keys += byte;
  }
  EXPECT_EQ(keys, "ab");
  ASSERT_TRUE(waitForChild(child, 0, status, milliseconds(keys.size() == 2 ? 5000 : 0)));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

INSTANTIATE_TEST_SUITE_P(ControllingOrNot, TerminalDeviceSuspendTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ControllingTerminal" : "NotControllingTerminal";
                         });

// Descriptors 0, 1 and 2 found closed are opened on /dev/null, so that
// nothing the program opens later takes their numbers.
TEST(StandardDescriptorsTest, ClosedOnesAreOpenedOnDevNull) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(STDIN_FILENO);
    close(STDERR_FILENO);
    TerminalDevice::ensureStandardDescriptors();
    struct stat null{};
    struct stat in{};
    struct stat err{};
    if (stat("/dev/null", &null) != 0 || fstat(STDIN_FILENO, &in) != 0 ||
        fstat(STDERR_FILENO, &err) != 0)
      _exit(1);
    const bool onNull = in.st_rdev == null.st_rdev && err.st_rdev == null.st_rdev &&
                        S_ISCHR(in.st_mode) && S_ISCHR(err.st_mode);
    const int next = ::open("/dev/null", O_RDONLY);
    _exit(onNull && next > STDERR_FILENO ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Input and output that are not the terminal: a script on a pipe, output
// to a file.
class TerminalDeviceStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    input_ = fds[0];
    script_ = fds[1];
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    output_ = dup(fileno(file));
    std::fclose(file);
  }
  void TearDown() override {
    device_.reset();
    close(input_);
    if (script_ >= 0) close(script_);
    close(output_);
  }

  TerminalDevice& device() {
    device_ = std::make_unique<TerminalDevice>(input_, output_, TerminalDevice::Options{});
    return *device_;
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(write(script_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void endScript() {
    close(script_);
    script_ = -1;
  }
  std::string written() {
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    off_t offset = 0;
    while ((n = pread(output_, buffer, sizeof buffer, offset)) > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
      offset += n;
    }
    return bytes;
  }

  int input_ = -1;
  int script_ = -1;
  int output_ = -1;
  std::unique_ptr<TerminalDevice> device_;
  Watchdog watchdog_;
};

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

TEST_F(TerminalDeviceStreamTest, StreamIsFlushedBeforeKeyReadsAtTheBellAndWhenLarge) {
  TerminalDevice& dev = device();
  dev.writeStream("Prompt: ");
  EXPECT_EQ(written(), "") << "gathered, not yet written";
  send("y");
  dev.readKey(true);
  EXPECT_EQ(written(), "Prompt: ");

  dev.bell();
  EXPECT_EQ(written(), "Prompt: \a");

  const std::string block(1000, 'z');
  for (std::size_t total = 0; total + block.size() < TerminalDevice::kStreamFlushBytes;
       total += block.size()) {
    dev.writeStream(block);
  }
  EXPECT_EQ(written().size(), 9u);
  dev.writeStream(block);
  EXPECT_GE(written().size(), TerminalDevice::kStreamFlushBytes);

  dev.writeStream("tail");
  dev.restore();
  const std::string all = written();
  EXPECT_EQ(all.substr(all.size() - 4), "tail");
  EXPECT_EQ(all.find('\x1b'), std::string::npos) << "no terminal sequences in a stream";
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

// Output to a pipe: interrupted writes go on where they stopped, a stop
// ends a write that the reader does not take, and a reader that has gone
// is a stop by SIGPIPE.
class TerminalDevicePipeOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    readEnd_ = fds[0];
    writeEnd_ = fds[1];
    input_ = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(input_, 0);
  }
  void TearDown() override {
    device_.reset();
    if (readEnd_ >= 0) close(readEnd_);
    close(writeEnd_);
    close(input_);
  }
  TerminalDevice& device() {
    device_ = std::make_unique<TerminalDevice>(input_, writeEnd_, TerminalDevice::Options{});
    return *device_;
  }

  int readEnd_ = -1;
  int writeEnd_ = -1;
  int input_ = -1;
  std::unique_ptr<TerminalDevice> device_;
  Watchdog watchdog_;
};

TEST_F(TerminalDevicePipeOutputTest, InterruptedWritesArriveWholeAndInOrder) {
  TerminalDevice& dev = device();
  std::string expected;
  for (int i = 0; expected.size() < 4 * TerminalDevice::kStreamFlushBytes; ++i)
    expected += std::to_string(i) + ",";
  std::string received;
  std::thread reader([&] {
    char buffer[1024];
    ssize_t n;
    while ((n = read(readEnd_, buffer, sizeof buffer)) > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // The nudge that a stop brings interrupts the writes without a stop.
  std::atomic<bool> writing{true};
  const pthread_t writer = pthread_self();
  std::thread nudger([&] {
    while (writing) {
      pthread_kill(writer, SIGURG);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  for (std::size_t at = 0; at < expected.size(); at += 1000)
    dev.writeStream(std::string_view(expected).substr(at, 1000));
  dev.restore();
  writing = false;
  nudger.join();
  close(writeEnd_);
  writeEnd_ = ::open("/dev/null", O_WRONLY);
  reader.join();
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
}

TEST_F(TerminalDevicePipeOutputTest, StopEndsAWriteThatTheReaderDoesNotTake) {
  TerminalDevice& dev = device();
  const std::string block(1000, 'x');
  bool stopped = false;
  DelayedSignal term(SIGTERM, milliseconds(200));
  try {
    for (int i = 0; i < 1'000'000; ++i) dev.writeStream(block);
  } catch (const RunEnd& stop) {
    EXPECT_EQ(stop.how, Ending::Signal);
    stopped = stop.number == SIGTERM;
  }
  EXPECT_TRUE(stopped);
  EXPECT_LT(term.sinceSent(), milliseconds(1000));
  const auto start = steady_clock::now();
  dev.restore();
  EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
}

TEST_F(TerminalDevicePipeOutputTest, ReaderGoneIsAStopBySigpipe) {
  TerminalDevice& dev = device();
  close(readEnd_);
  readEnd_ = -1;
  dev.writeStream("Stand-By");
  dev.bell();  // flushes
  EXPECT_EQ(TerminalDevice::pendingSignal(), SIGPIPE);
  EXPECT_EQ(testing::endingOf([&] { dev.writeStream("more"); }), Ending::Signal);
  dev.restore();
}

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

namespace subforge {
namespace {

// The character set comes from the locale, also from the name of a locale
// that is not installed (a UTF-8 terminal with LANG=en_US.UTF-8 on a machine
// that lacks that locale).
TEST(TerminalDeviceOptionsTest, CharacterSetFollowsTheLocaleName) {
  struct Case {
    const char* locale;
    bool utf8;
  };
  const char* saved = std::getenv("LC_ALL");
  const std::string savedValue = saved != nullptr ? saved : "";
  for (const Case& c :
       {Case{"C.UTF-8", true}, Case{"C", false}, Case{"xx_XX.UTF-8", true},
        Case{"xx_XX.utf8@euro", true}, Case{"xx_XX.ISO-8859-1", false}, Case{"xx_XX", false}}) {
    setenv("LC_ALL", c.locale, 1);
    EXPECT_EQ(TerminalDevice::optionsFromEnvironment().utf8, c.utf8) << c.locale;
  }
  if (saved != nullptr) {
    setenv("LC_ALL", savedValue.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
}

// TERM tells the terminal's family: the Linux console's cursor shapes,
// PuTTY's Ctrl-arrows.
TEST(TerminalDeviceOptionsTest, TerminalFamilyFollowsTerm) {
  struct Case {
    const char* term;
    bool linuxConsole;
    bool putty;
  };
  const char* saved = std::getenv("TERM");
  const std::string savedValue = saved != nullptr ? saved : "";
  for (const Case& c : {Case{"xterm-256color", false, false}, Case{"linux", true, false},
                        Case{"linux-16color", true, false}, Case{"putty", false, true},
                        Case{"putty-256color", false, true}, Case{"screen", false, false}}) {
    setenv("TERM", c.term, 1);
    const TerminalDevice::Options options = TerminalDevice::optionsFromEnvironment();
    EXPECT_EQ(options.linuxConsole, c.linuxConsole) << c.term;
    EXPECT_EQ(options.putty, c.putty) << c.term;
  }
  if (saved != nullptr) {
    setenv("TERM", savedValue.c_str(), 1);
  } else {
    unsetenv("TERM");
  }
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

}  // namespace
}  // namespace subforge

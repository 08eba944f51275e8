// SPDX-License-Identifier: MIT
// The frames that reach the terminal: finished screens only, at a bounded
// rate, drawn again at a resize, and a held-back frame drawn in time.

#include "services/terminal/frame_pacer.h"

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
#include "support/terminal_picture.h"
#include "terminal_device_fixture.h"

namespace subforge {
namespace {

using testing::TerminalPicture;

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
  EXPECT_TRUE(picture.cursorKeysApplication()) << "the cursor keys in application mode";
  EXPECT_TRUE(picture.keypadApplication()) << "the keypad in application mode";

  dev.show(screen, CursorShape::Hidden, true);
  dev.restore();
  picture.feed(drainScreen());
  EXPECT_TRUE(picture.faults().empty());
  EXPECT_TRUE(picture.cursorVisible());
  EXPECT_EQ(picture.cursorShape(), "0");
  EXPECT_EQ(picture.cursorRow(), 13);
  EXPECT_EQ(picture.cursorColumn(), 10);
  EXPECT_EQ(picture.differences(screen, utf8Glyph), "") << "the last screen stays visible";
  EXPECT_FALSE(picture.cursorKeysApplication()) << "the cursor keys in normal mode again";
  EXPECT_FALSE(picture.keypadApplication()) << "the keypad in normal mode again";
}

// The keypad goes to application mode with the first frame, and so do the
// cursor keys, except on the PuTTY family, whose arrows with and without
// Ctrl would change places; both are in normal mode after the end.
TEST_F(TerminalDeviceTest, KeypadModesFollowTheTerminalFamily) {
  struct Case {
    const char* family;
    bool putty;
    bool applicationCursorKeys;
  };
  for (const Case& c : {Case{"xterm", false, true}, Case{"putty", true, false}}) {
    SCOPED_TRACE(c.family);
    TerminalDevice::Options options;
    options.putty = c.putty;
    TerminalDevice& dev = device(options);
    dev.show(Screen(), CursorShape::Hidden, true);
    TerminalPicture picture(25, 80);
    picture.feed(drainScreen());
    EXPECT_TRUE(picture.keypadApplication());
    EXPECT_EQ(picture.cursorKeysApplication(), c.applicationCursorKeys);
    dev.restore();
    picture.feed(drainScreen());
    EXPECT_FALSE(picture.keypadApplication());
    EXPECT_FALSE(picture.cursorKeysApplication());
    EXPECT_TRUE(picture.faults().empty());
    device_.reset();
  }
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

}  // namespace
}  // namespace subforge

// SPDX-License-Identifier: MIT
#include "services/console/console.h"

#include <gtest/gtest.h>

#include "services/failures/failure_transfer.h"
#include "support/fake_console_device.h"

namespace subforge {
namespace {

using testing::FakeConsoleDevice;

// Rows 1 to 25 and columns 1 to 80 are the legal positions. Anything else throws RunEnd as a fatal
// ending with number 5.
TEST(ConsoleTest, PlaceCursorOutsideTheScreenIsIllegalFunctionCall) {
  FakeConsoleDevice device;
  Console console(device);
  // The pairs step just past each edge, rows 0 and 26 and columns 0 and 81, and the last pair is
  // out on both axes at once.
  for (auto [row, column] : {std::pair{0, 1}, {26, 1}, {1, 0}, {1, 81}, {-3, 200}}) {
    try {
      console.placeCursor(row, column);
      // Reached only when placeCursor returns without throwing. ADD_FAILURE records that and goes
      // on, so the remaining pairs are still tried.
      ADD_FAILURE() << row << "," << column;
    } catch (const RunEnd& failure) {
      EXPECT_EQ(failure.how, Ending::Fatal);
      EXPECT_EQ(failure.number, 5);
    }
  }
  // The far corner itself is legal, so both limits are inclusive.
  console.placeCursor(25, 80);
  EXPECT_EQ(console.screen().cursorRow(), 25);
}

TEST(ConsoleTest, NumberLineCompletesTheCounterLabel) {
  FakeConsoleDevice device;
  Console console(device);
  console.clearScreen();
  console.placeCursor(14, 20);
  console.writeText("Data Line Number  :");
  console.writeNumberLine(1);
  // Column 20 is index 19 of the row text. The label takes 19 characters and the number adds a
  // blank on each side, " 1 ", which makes the 22 compared here.
  EXPECT_EQ(console.screen().rowText(14).substr(19, 22), "Data Line Number  : 1 ");
  EXPECT_EQ(console.screen().cursorRow(), 15);
  EXPECT_EQ(console.screen().cursorColumn(), 1);
}

TEST(ConsoleTest, StreamOutputCountsItsOwnColumnAndEndsLinesWithCrLf) {
  // With both flags false the written text is gathered in stream(), where the exact bytes can be
  // compared.
  FakeConsoleDevice device(false, false);
  Console console(device);
  console.clearScreen();
  console.placeCursor(20, 35);  // writes nothing to the stream
  console.writeLine("Your Choice ");
  // The line end before this put the stream's own column back to 1, so 70 characters leave exactly
  // columns 71 to 80 free. Had the column 35 of placeCursor counted, the text would not have
  // fitted.
  console.writeText(std::string(70, 'a'));
  console.writeText("0123456789");  // fits exactly: columns 71 to 80
  console.writeText("b");           // does not fit: a line end first
  console.lineEnd();
  console.writeText(std::string(100, 'c'));  // begun in column 1: never wrapped
  console.writeText("");                     // an empty text fits even past column 80
  console.soundBell();
  EXPECT_EQ(device.stream(), "Your Choice \r\n" + std::string(70, 'a') + "0123456789\r\nb\r\n" +
                                 std::string(100, 'c') + "\a");
}

TEST(ConsoleTest, PollTakesKeysInOrderAndDropsCtrlBreak) {
  FakeConsoleDevice device;
  Console console(device);
  device.type("a");
  device.typeCtrlBreak();
  // The length 2 must be given, because a string built from the bare literal would stop at the
  // leading NUL.
  device.type(std::string("\0\x3B", 2));
  EXPECT_EQ(console.pollKey(), "a");
  // The dropped Ctrl-Break uses up one poll and reads as empty, just as an empty queue does. An
  // empty result therefore does not prove that no key is waiting.
  EXPECT_EQ(console.pollKey(), "");
  EXPECT_EQ(console.pollKey(), std::string("\0\x3B", 2));
  EXPECT_EQ(console.pollKey(), "");
}

TEST(ConsoleTest, CursorIsHiddenUnlessAnEntryAsksForIt) {
  FakeConsoleDevice device;
  Console console(device);
  device.typeChars("xy");
  console.clearScreen();
  console.waitKey();
  console.setCursorShape(CursorShape::HalfBlock);
  console.waitKey();
  // ASSERT rather than EXPECT, since the next two lines index the vector and must not run if a
  // read is missing.
  ASSERT_EQ(device.cursorAtReads().size(), 2u);
  EXPECT_EQ(device.cursorAtReads()[0], CursorShape::Hidden);
  EXPECT_EQ(device.cursorAtReads()[1], CursorShape::HalfBlock);
  console.restore();
  console.restore();
  EXPECT_EQ(device.restores(), 1);
}

TEST(ConsoleTest, HeldChangesReachTheScreenTogether) {
  FakeConsoleDevice device;
  Console console(device);
  console.clearScreen();
  // Clearing the screen may already have shown something, so later counts are taken relative to
  // this one.
  const int before = device.shows();
  console.holdChanges();
  console.placeCursor(13, 20);
  console.writeLine("Reading");
  console.placeCursor(14, 20);
  console.writeText("Line :");
  console.writeNumberLine(7);
  EXPECT_EQ(device.shows(), before);
  // The five calls since holdChanges arrive as a single show.
  console.showChanges();
  EXPECT_EQ(device.shows(), before + 1);
  console.showChanges();  // nothing held
  EXPECT_EQ(device.shows(), before + 1);
  EXPECT_EQ(console.screen().rowText(13).substr(19, 7), "Reading");
  EXPECT_EQ(console.screen().rowText(14).substr(19, 9), "Line : 7 ");
  console.placeCursor(1, 1);
  EXPECT_EQ(device.shows(), before + 2) << "not holding: each change reaches the device";
}

// Texts for standard output that is not the terminal gather while held and
// reach it in order, before anything written later, a key wait or the end.
TEST(ConsoleTest, HeldStreamTextKeepsItsOrder) {
  FakeConsoleDevice device(false, false);
  Console console(device);
  console.holdChanges();
  console.placeCursor(5, 1);
  console.writeLine("first");
  console.showChanges();
  console.writeLine("second");
  EXPECT_EQ(device.stream(), "first\r\nsecond\r\n");

  console.holdChanges();
  console.writeLine("third");
  console.showChanges();
  // The bell is written outside the hold, so the held "third" has to go out ahead of it.
  console.soundBell();
  EXPECT_EQ(device.stream(), "first\r\nsecond\r\nthird\r\n\a");

  // 99 characters and CR LF make 101 bytes a line, so 50 lines give 5050 bytes, enough to pass the
  // 4096 expected before any flush.
  const std::string line(99, 'x');
  for (int i = 0; i < 50; ++i) {
    console.holdChanges();
    console.writeLine(line);
    console.showChanges();
  }
  EXPECT_GE(device.stream().size(), 4096u) << "a few kB are handed over without a flush";
  console.restore();
  // The 23 bytes are the earlier texts with their line ends, 7 + 8 + 7, and one for the bell.
  // restore() must hand over whatever was still gathered.
  EXPECT_EQ(device.stream().size(), 23u + 50 * 101);
  // The texts went to standard output instead of to the screen.
  EXPECT_EQ(console.screen().rowText(5), std::string(80, ' '));
}

// Held texts far beyond the few kB of one hand-over, in one text and in
// many, reach standard output whole and in order.
TEST(ConsoleTest, HeldStreamTextOfAnySizeArrivesWhole) {
  FakeConsoleDevice device(false, false);
  Console console(device);
  std::string expected;
  console.holdChanges();
  const std::string big(20000, 'b');
  console.writeRaw(big);
  console.lineEnd();
  expected += big + "\r\n";
  for (int i = 0; i < 300; ++i) {
    // The lengths vary so that line ends fall at shifting places in the gathered text. The longest
    // is 72 characters (279 and 69 times y), so no line needs wrapping.
    const std::string line = std::to_string(i) + std::string(i % 70, 'y');
    console.writeLine(line);
    expected += line + "\r\n";
  }
  console.showChanges();
  console.restore();
  EXPECT_EQ(device.stream(), expected);
}

}  // namespace
}  // namespace subforge

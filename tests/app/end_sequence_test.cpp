// SPDX-License-Identifier: MIT
#include "app/end_sequence.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

#include "services/console/console.h"
#include "services/failures/failure_transfer.h"
#include "services/files/file_system.h"
#include "services/files/text_file.h"
#include "support/fake_console_device.h"
#include "support/fault_file_system.h"
#include "support/raised_failure.h"
#include "support/run_files.h"
#include "support/screen_rows.h"
#include "support/standard_error_capture.h"

namespace subforge {
namespace {

using testing::FakeConsoleDevice;
using testing::trimmed;

class EndSequenceTest : public ::testing::Test {
 protected:
  PosixFileSystem fs;
  TextFile files{fs};
  FailureTransfer failures;
};

TEST_F(EndSequenceTest, FatalStopOnTheTerminalAsksForAKeyAfterAnEmptyLine) {
  FakeConsoleDevice device;
  Console console(device);
  console.clearScreen();
  console.placeCursor(20, 35);
  console.writeText("Your Choice ");
  failures.markStep(Step{4, 0x0150});
  EndSequence::writeReport(console, failures, 53);
  device.type("x");                             // typed before the prompt: discarded
  device.typeAfterDiscard(KeyPress{"", true});  // Ctrl-Break is no key
  device.typeAfterDiscard("y");
  EXPECT_EQ(EndSequence::endProgram(console, files, failures, Ending::Fatal), Ending::Fatal);
  EXPECT_EQ(trimmed(console.screen().rowText(21)),
            "File not found in line 4 of module SUBFORGE at address 1000:0150");
  EXPECT_EQ(trimmed(console.screen().rowText(22)), "");
  EXPECT_EQ(trimmed(console.screen().rowText(23)), "Hit any key to return to system");
  EXPECT_EQ(console.screen().cursorRow(), 24);
  EXPECT_EQ(device.keysLeft(), 0u);
  EXPECT_EQ(device.restores(), 1);
  // One short pause before the key is taken, without sleeping here.
  ASSERT_EQ(device.pauses().size(), 1u);
  EXPECT_GT(device.pauses()[0].count(), 0);
}

TEST_F(EndSequenceTest, StopWithRedirectedInputOrOutputWritesNothingMore) {
  for (auto [in, out] : {std::pair{false, true}, {true, false}, {false, false}}) {
    FakeConsoleDevice device(in, out);
    Console console(device);
    console.clearScreen();
    EXPECT_EQ(EndSequence::endProgram(console, files, failures, Ending::Fatal), Ending::Fatal);
    EXPECT_EQ(device.stream(), "");
    EXPECT_EQ(trimmed(console.screen().rowText(2)), "");
    EXPECT_EQ(device.restores(), 1);
  }
}

TEST_F(EndSequenceTest, BreakStopWritesBreakAfterTheTextAndAsksForAKey) {
  FakeConsoleDevice device;
  Console console(device);
  console.clearScreen();
  console.placeCursor(10, 10);
  console.writeRaw("Enter your call letters....................: abc");
  device.typeChars("zz");  // keys still waiting are discarded
  EXPECT_EQ(testing::endingOf([&] { console.breakStop(); }), Ending::Break);
  EXPECT_EQ(device.keysLeft(), 0u);
  device.typeAfterDiscard("q");
  EXPECT_EQ(EndSequence::endProgram(console, files, failures, Ending::Break), Ending::Break);
  EXPECT_EQ(device.keysLeft(), 0u);
  EXPECT_EQ(trimmed(console.screen().rowText(10)),
            "         Enter your call letters....................: abc*Break*");
  EXPECT_EQ(trimmed(console.screen().rowText(11)), "Hit any key to return to system");
}

TEST_F(EndSequenceTest, NormalEndAndEndedInputAskForNoKey) {
  for (Ending ending : {Ending::Normal, Ending::InputEnded}) {
    FakeConsoleDevice device;
    Console console(device);
    device.typeAfterDiscard("y");
    EXPECT_EQ(EndSequence::endProgram(console, files, failures, ending), ending);
    EXPECT_EQ(device.discards(), 0);
    EXPECT_EQ(device.keysLeft(), 0u);
    EXPECT_TRUE(device.pauses().empty());
    EXPECT_EQ(device.restores(), 1);
  }
}

// A failure while the end sequence closes the channels (a full disk when
// the last buffer is written, an error from close) is a fatal stop of its
// own: its report is written, the other channels are still closed, and the
// run ends as a fatal stop, also after a normal end.
TEST(EndSequenceClosingTest, FailureWhileClosingIsReportedAndTheRestClosed) {
  testing::CurrentScratchDir scratch("end-sequence");
  testing::FaultFileSystem fs;
  TextFile files(fs);
  FailureTransfer failures;
  FakeConsoleDevice device(false, false);
  Console console(device);
  for (int channel : {1, 2, 3}) {
    const char digit = static_cast<char>('0' + channel);
    files.open(std::string{'F', digit}, channel, FileMode::Writing);
    files.writeLine(channel, "line");
  }
  failures.markStep(Step{90, 0x0900});
  fs.fail(testing::FsCall::Pwrite, 1, ENOSPC);  // channel 1's buffer
  fs.fail(testing::FsCall::Close, 2, EIO);      // channel 2's close
  EXPECT_EQ(EndSequence::endProgram(console, files, failures, Ending::Normal), Ending::Fatal);
  EXPECT_EQ(device.stream(),
            "\r\nDisk full in line 90 of module SUBFORGE at address 1000:0900\r\n"
            "\r\nDevice I/O error in line 90 of module SUBFORGE at address 1000:0900\r\n");
  for (int channel : {1, 2, 3}) EXPECT_FALSE(files.isOpen(channel));
  EXPECT_EQ(fs.openDescriptors(), 0);
  EXPECT_EQ(testing::fileContent("F1"), "");
  EXPECT_EQ(testing::fileContent("F3"), "line\r\n");
  EXPECT_EQ(device.restores(), 1);
}

// A device that notes what standard error held when the console was given
// back.
class RestoreWatcher : public FakeConsoleDevice {
 public:
  RestoreWatcher(const testing::StandardErrorCapture& errors)
      : FakeConsoleDevice(false, false), errors_(errors) {}
  void restore() override {
    atRestore = errors_.text();
    FakeConsoleDevice::restore();
  }
  std::string atRestore = "(not restored)";

 private:
  const testing::StandardErrorCapture& errors_;
};

// The causes are told on standard error, one line each in the order met,
// after the console is given back: the transferred failure, the fatal one
// and a failure while closing. The screen shows the reports as ever.
TEST(EndSequenceCausesTest, ToldOnStandardErrorAfterTheConsoleIsGivenBack) {
  testing::CurrentScratchDir scratch("end-causes");
  testing::FaultFileSystem fs;
  TextFile files(fs);
  FailureTransfer failures;
  testing::StandardErrorCapture errors;
  RestoreWatcher device(errors);
  Console console(device);
  files.open("XE", 2, FileMode::Appending);
  files.writeLine(2, "line");
  failures.keepToTell(RunEnd::failure(75, FailureCause::refusal("A*", "a bad name")));
  failures.keepToTell(RunEnd::failure(62));  // names no file
  fs.fail(testing::FsCall::Pwrite, 1, ENOSPC);
  EXPECT_EQ(EndSequence::endProgram(console, files, failures, Ending::Fatal), Ending::Fatal);
  EXPECT_EQ(device.atRestore, "");
  EXPECT_EQ(errors.text(),
            "subforge: A*: refused: a bad name\n"
            "subforge: Input past end of file\n"
            "subforge: XE: cannot append: No space left on device\n");
  EXPECT_EQ(device.stream().find("subforge"), std::string::npos);
}

}  // namespace
}  // namespace subforge

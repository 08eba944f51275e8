#include "services/failures/failure_transfer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <optional>

#include "services/console/console.h"
#include "services/files/file_system.h"
#include "services/files/text_file.h"
#include "support/fake_console_device.h"
#include "support/fault_file_system.h"
#include "support/raised_failure.h"
#include "support/run_files.h"
#include "support/screen_rows.h"

namespace subforge {
namespace {

using testing::FakeConsoleDevice;
using testing::trimmed;

TEST(FailureMessagesTest, KnownNumbersHaveTheirMessageOthersUnprintable) {
  struct Row {
    int number;
    const char* message;
  };
  for (const Row& row :
       {Row{5, "Illegal function call"}, Row{53, "File not found"}, Row{61, "Disk full"},
        Row{62, "Input past end of file"}, Row{64, "Bad file name"},
        Row{75, "Path/File access error"}, Row{76, "Path not found"}, Row{1, "Unprintable error"},
        Row{99, "Unprintable error"}, Row{255, "Unprintable error"}, Row{-1, "Unprintable error"}})
    EXPECT_EQ(FailureTransfer::message(row.number), row.message) << row.number;
}

TEST(FailureReportTest, NamesSectionModuleAndAddress) {
  EXPECT_EQ(FailureTransfer::reportText(53, Step{4, 0x0150}),
            "File not found in line 4 of module SUBFORGE at address 1000:0150");
  EXPECT_EQ(FailureTransfer::reportText(75, Step{100, 0x0A1F}),
            "Path/File access error in line 100 of module SUBFORGE at address 1000:0A1F");
  EXPECT_EQ(FailureTransfer::reportText(61, Step{0, 0x0030}),
            "Disk full in line No line number in module SUBFORGE at address 1000:0030");
}

TEST(FailureTransferTest, ArmedHandlerTransfersOnceThenStops) {
  FailureTransfer failures;
  EXPECT_FALSE(failures.transfer(53));  // not armed
  failures.arm(Target::StationInfoEntry);
  failures.arm(Target::StationInfoEntry);  // arming again changes nothing
  EXPECT_FALSE(failures.transfer(0));
  EXPECT_FALSE(failures.transfer(256));
  EXPECT_FALSE(failures.spent());
  EXPECT_TRUE(failures.transfer(61));
  EXPECT_TRUE(failures.spent());
  EXPECT_TRUE(failures.anyTransferred());
  EXPECT_FALSE(failures.transfer(61));
}

TEST(FailureTransferTest, SpentHandlerNeverTransfers) {
  FailureTransfer failures;
  failures.arm(Target::StationInfoEntry);
  failures.spend();
  EXPECT_FALSE(failures.transfer(75));
  EXPECT_FALSE(failures.anyTransferred());
}

// A raised failure must reach the run sequence: code that catches the
// standard exceptions (a lack of memory, say) must not swallow it.
TEST(FailureTransferTest, RaisedFailurePassesHandlersOfStandardExceptions) {
  const auto raiseThroughHandler = [] {
    try {
      FailureTransfer::raise(64);
    } catch (const std::exception&) {
    }
  };
  const std::optional<RunEnd> end = testing::raisedFailure(raiseThroughHandler);
  ASSERT_TRUE(end.has_value()) << "a handler of standard exceptions swallowed the failure";
  EXPECT_EQ(end->number, 64);
}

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
  failures.writeReport(console, 53);
  device.type("x");                             // typed before the prompt: discarded
  device.typeAfterDiscard(KeyPress{"", true});  // Ctrl-Break is no key
  device.typeAfterDiscard("y");
  EXPECT_EQ(failures.endSequence(console, files, Ending::Fatal), Ending::Fatal);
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
    EXPECT_EQ(failures.endSequence(console, files, Ending::Fatal), Ending::Fatal);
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
  EXPECT_EQ(testing::endingOf([&] { FailureTransfer::breakStop(console); }), Ending::Break);
  EXPECT_EQ(device.keysLeft(), 0u);
  device.typeAfterDiscard("q");
  EXPECT_EQ(failures.endSequence(console, files, Ending::Break), Ending::Break);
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
    EXPECT_EQ(failures.endSequence(console, files, ending), ending);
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
  EXPECT_EQ(failures.endSequence(console, files, Ending::Normal), Ending::Fatal);
  EXPECT_EQ(device.stream(),
            "\r\nDisk full in line 90 of module SUBFORGE at address 1000:0900\r\n"
            "\r\nDevice I/O error in line 90 of module SUBFORGE at address 1000:0900\r\n");
  for (int channel : {1, 2, 3}) EXPECT_FALSE(files.isOpen(channel));
  EXPECT_EQ(fs.openDescriptors(), 0);
  EXPECT_EQ(testing::fileContent("F1"), "");
  EXPECT_EQ(testing::fileContent("F3"), "line\r\n");
  EXPECT_EQ(device.restores(), 1);
}

}  // namespace
}  // namespace subforge

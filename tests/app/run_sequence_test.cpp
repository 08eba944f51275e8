// SPDX-License-Identifier: MIT
#include "app/run_sequence.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>

#include "services/console/screen.h"
#include "services/failures/failure_transfer.h"
#include "services/files/directory_lock.h"
#include "support/fake_console_device.h"
#include "support/fault_file_system.h"
#include "support/run_files.h"
#include "support/screen_rows.h"
#include "support/standard_error_capture.h"

namespace subforge {
namespace {

using testing::CurrentScratchDir;
using testing::FakeConsoleDevice;
using testing::FaultFileSystem;
using testing::fileContent;
using testing::FsCall;
using testing::StandardErrorCapture;
using testing::writeFile;

// A whole run in a scratch directory that is the current directory while the
// test runs.
class RunSequenceTest : public ::testing::Test {
 protected:
  int run(FakeConsoleDevice& device) { return RunSequence(device, fs).run(); }

  CurrentScratchDir scratch_{"run"};
  FaultFileSystem fs;
};

const char kHeader[] =
    "Call    City                    Sysop    Zip   User    User    BBS     BBS\r\n";

TEST_F(RunSequenceTest, CompleteRunEndsOnABlankScreenWithTheCursorAtRow13Column10) {
  writeFile("STATES.TXT", "ALQX1AAA  Huntsville\r\nXEQX2BBB  Monterrey\r\n");
  FakeConsoleDevice device;
  device.keepPicture();
  device.typeChars("1y");
  StandardErrorCapture errors;
  EXPECT_EQ(run(device), 0);
  EXPECT_EQ(errors.text(), "");  // a run without a failure writes nothing there
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(device.pictureRow(row), "") << row;
  EXPECT_EQ(device.picture().cursorRow(), 13);
  EXPECT_EQ(device.picture().cursorColumn(), 10);
  EXPECT_EQ(device.restores(), 1);
  EXPECT_EQ(device.bells(), 0);
  EXPECT_EQ(fileContent("AL"), std::string(kHeader) + "AL\r\n35*\r\n36*\r\nNTSAL\r\nQX1AAA\r\n");
  EXPECT_EQ(fileContent("XE"), std::string(kHeader) + "MEX\r\nQX2BBB\r\n");
  EXPECT_FALSE(fileContent("MY-INFO"));
}

// A terminal with fewer than 24 rows or 80 columns cannot show the screens:
// the run stops before its first screen with a message, touches no file and
// asks for no key. 24 rows are enough, since row 25 is never written.
TEST_F(RunSequenceTest, TerminalTooSmallStopsBeforeTheFirstScreen) {
  struct Case {
    int rows;
    int columns;
    bool stops;
  };
  for (const Case& c : {Case{23, 80, true}, Case{24, 79, true}, Case{10, 40, true},
                        Case{24, 80, false}, Case{25, 80, false}}) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    writeFile("STATES.TXT", "ALQX1AAA  Huntsville\r\n");
    std::filesystem::remove("AL");
    FakeConsoleDevice device(true, true, c.rows, c.columns);
    device.keepPicture();
    device.typeChars("1y");
    const int status = run(device);
    EXPECT_EQ(device.restores(), 1);
    if (c.stops) {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(device.startupOutput(),
                "\r\nRequires a screen of at least 80 columns and 24 rows\r\n");
      EXPECT_EQ(device.shows(), 0);
      EXPECT_EQ(device.stream(), "");
      EXPECT_EQ(device.keysLeft(), 2u);
      EXPECT_FALSE(fileContent("AL"));
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(device.startupOutput(), "");
      EXPECT_EQ(fileContent("AL"),
                std::string(kHeader) + "AL\r\n35*\r\n36*\r\nNTSAL\r\nQX1AAA\r\n");
    }
  }
}

// Only the terminal's size counts: output to a file or pipe has no rows.
TEST_F(RunSequenceTest, SmallSizeWithOutputNotTheTerminalRunsOn) {
  writeFile("STATES.TXT", "ALQX1AAA  Huntsville\r\n");
  FakeConsoleDevice device(false, false, 10, 40);
  device.keepPicture();
  device.typeChars("1y");
  EXPECT_EQ(run(device), 0);
  EXPECT_EQ(device.startupOutput(), "");
  EXPECT_TRUE(fileContent("AL"));
}

TEST_F(RunSequenceTest, MissingStationListIsAFatalStopInSection4) {
  FakeConsoleDevice device;
  device.keepPicture();
  device.typeChars("2");
  device.typeAfterDiscard("x");
  StandardErrorCapture errors;
  EXPECT_EQ(run(device), 1);
  EXPECT_EQ(errors.text(),
            "subforge: STATES.TXT: cannot open for reading: No such file or directory\n");
  // The progress screen's title is on row 8; the report follows a line end,
  // and an empty line separates it from the prompt.
  EXPECT_EQ(device.pictureRow(8),
            "         SUBFORGE -- Forward Sub-File Creator -- By QX0ZZZ -- Ver 3.00");
  EXPECT_EQ(device.pictureRow(9), "");
  EXPECT_EQ(device.pictureRow(10).rfind(
                "File not found in line 4 of module SUBFORGE at address 1000:", 0),
            0u)
      << device.pictureRow(10);
  EXPECT_EQ(device.pictureRow(11), "");
  EXPECT_EQ(device.pictureRow(12), "Hit any key to return to system");
  EXPECT_EQ(device.keysLeft(), 0u);
  EXPECT_EQ(fileContent("AL"), std::string(kHeader) + "AL\r\n35*\r\n36*\r\nNTSAL\r\n");
}

// A stop signal that arrives while the report is written, or while the
// program waits at "Hit any key to return to system", ends the run without
// (further) waiting: the device throws the signal's RunEnd at its next call, as the
// terminal device does.
class StopSignalDevice : public FakeConsoleDevice {
 public:
  // Once `text` has been shown, the next show (or, with `atWait`, the next
  // key wait) throws the signal's RunEnd; every key wait after it throws too.
  StopSignalDevice(std::string text, bool atWait) : text_(std::move(text)), atWait_(atWait) {
    keepPicture();
  }
  void show(const Screen& screen, CursorShape cursor, bool now) override {
    FakeConsoleDevice::show(screen, cursor, now);
    if (armed_ || !showsText(text_)) return;
    armed_ = true;
    if (!atWait_) throw RunEnd::signal(SIGTERM);
  }
  std::optional<KeyPress> readKey(bool wait) override {
    if (armed_ && wait) {
      ++waitsAfterStop;
      throw RunEnd::signal(SIGTERM);
    }
    return FakeConsoleDevice::readKey(wait);
  }
  bool showsText(const std::string& text) const {
    for (int r = 1; r <= 25; ++r)
      if (pictureRow(r).find(text) != std::string::npos) return true;
    return false;
  }
  int waitsAfterStop = 0;

 private:
  std::string text_;
  bool atWait_;
  bool armed_ = false;
};

TEST_F(RunSequenceTest, StopSignalWhileTheReportIsWrittenEndsWithoutTheKeyWait) {
  StopSignalDevice device("File not found", false);
  device.typeChars("2");
  device.typeAfterDiscard("x");
  run(device);
  EXPECT_FALSE(device.showsText("Hit any key")) << "the run asked for a key after the signal";
  EXPECT_EQ(device.waitsAfterStop, 0);
  EXPECT_EQ(device.restores(), 1);
}

TEST_F(RunSequenceTest, StopSignalAtHitAnyKeyEndsTheWait) {
  StopSignalDevice device("Hit any key to return to system", true);
  device.typeChars("2");
  run(device);
  EXPECT_EQ(device.waitsAfterStop, 1);
  EXPECT_EQ(device.restores(), 1);
}

TEST_F(RunSequenceTest, FailureAfterTheFirstRecordLeadsToTheDialogueWithoutReport) {
  writeFile("STATES.TXT", "ALQX1AAA\r\nA*QX2BBB\r\nALQX3CCC\r\n");
  FakeConsoleDevice device;
  device.keepPicture();
  device.typeChars("1Y");
  StandardErrorCapture errors;
  EXPECT_EQ(run(device), 2);  // the distribution was cut short
  // No report on the screen, but the cause is told: why the distribution
  // was cut short.
  EXPECT_EQ(errors.text(),
            "subforge: A*: refused: a name with a character that a file name may not hold\n");
  // The normal end leaves the cursor at row 13, column 10; the cause line
  // starts on the next line, at its first column.
  EXPECT_EQ(device.picture().cursorRow(), 14);
  EXPECT_EQ(device.picture().cursorColumn(), 1);
  EXPECT_EQ(fileContent("AL"), std::string(kHeader) + "AL\r\n35*\r\n36*\r\nNTSAL\r\nQX1AAA\r\n");
}

TEST_F(RunSequenceTest, PipedInputEndingAtAKeyWaitEndsSilently) {
  writeFile("STATES.TXT", "ALQX1AAA\r\n");
  FakeConsoleDevice device(false, false);
  device.typeChars("3");
  EXPECT_EQ(run(device), 0);
  const std::string& out = device.stream();
  const std::string question =
      "Have YOU sent an update of your BBS\r\nsystem to the database? ----- <Y/N>\r\n";
  ASSERT_GE(out.size(), question.size());
  EXPECT_EQ(out.substr(out.size() - question.size()), question);
  EXPECT_EQ(device.restores(), 1);
}

TEST_F(RunSequenceTest, PipedInputEndingInAnEntryIsInputPastEndInSection70) {
  writeFile("STATES.TXT", "ALQX1AAA\r\n");
  FakeConsoleDevice device(false, false);
  device.typeChars("3N ab");
  EXPECT_EQ(run(device), 1);
  const std::string& out = device.stream();
  EXPECT_NE(out.find("Enter your call letters....................: ab\r\n"
                     "Input past end of file in line 70 of module SUBFORGE at address 1000:"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Hit any key"), std::string::npos);
  EXPECT_FALSE(fileContent("MY-INFO"));
}

TEST_F(RunSequenceTest, CtrlBreakInAnEntryStopsWithoutWritingMyInfo) {
  writeFile("STATES.TXT", "ALQX1AAA\r\n");
  FakeConsoleDevice device;
  device.keepPicture();
  device.typeChars("1N abc");
  device.typeCtrlBreak();
  device.typeAfterDiscard(" ");
  EXPECT_EQ(run(device), 130);
  EXPECT_EQ(device.pictureRow(10),
            "         Enter your call letters....................: abc*Break*");
  EXPECT_EQ(device.pictureRow(11), "Hit any key to return to system");
  EXPECT_FALSE(fileContent("MY-INFO"));
}

TEST_F(RunSequenceTest, FullDiskWhileMyInfoIsWrittenIsFatalInSection87) {
  writeFile("STATES.TXT", "");
  FakeConsoleDevice device(false, false);
  device.typeChars("4N ");
  for (const char* answer :
       {"abc", "Springfield, IL", "12345", "Pat", "145.01", "", "223.4", "441.0", "XYZ 1.0"}) {
    device.typeChars(answer);
    device.typeChars("\r");
  }
  device.typeChars("Y");
  // The header pass writes 60 files; the next write is MY-INFO's at its close.
  fs.fail(FsCall::Pwrite, 61, ENOSPC);
  StandardErrorCapture errors;
  EXPECT_EQ(run(device), 1);
  EXPECT_EQ(errors.text(), "subforge: MY-INFO: cannot write: No space left on device\n");
  EXPECT_NE(device.stream().find("Disk full in line 87 of module SUBFORGE at address 1000:"),
            std::string::npos)
      << device.stream();
}

// A second run in a directory whose lock another run holds stops at once
// with "Permission denied", before the header pass, and changes no file.
TEST_F(RunSequenceTest, SecondRunInTheDirectoryStopsAtOnceWithPermissionDenied) {
  writeFile("STATES.TXT", "ALQX1AAA\r\n");
  writeFile("AL", "from the first run\r\n");
  PosixFileSystem real;
  DirectoryLock firstRun(real);
  firstRun.take();
  ASSERT_TRUE(firstRun.held());

  FakeConsoleDevice device;

  device.keepPicture();
  device.typeChars("1Y");
  device.typeAfterDiscard("x");
  EXPECT_EQ(run(device), 1);
  EXPECT_EQ(device.pictureRow(2),
            "Permission denied in line No line number in module SUBFORGE at address 1000:0008");
  EXPECT_EQ(device.pictureRow(4), "Hit any key to return to system");
  EXPECT_EQ(fileContent("AL"), "from the first run\r\n");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(".")) ++entries;
  EXPECT_EQ(entries, 2u);
  EXPECT_EQ(fs.openDescriptors(), 0);
}

// An error from close (a network file system reporting a lost write) is a
// failure like any other, wherever the run closes a file.
TEST_F(RunSequenceTest, ErrorFromCloseIsAFailureOfItsStep) {
  struct Case {
    const char* what;
    int nthClose;  // of the run's closes of files opened by name
    int status;
    const char* report;  // the start of the report line; none: no report
  };
  // The header pass closes 60 files; the first record's file is closed 61st,
  // the list 62nd; MY-INFO is looked at (63rd) and its new file closed 64th.
  const Case cases[] = {
      {"a state file of the header pass", 1, 1, "Device I/O error in line No line number "},
      {"the first record's state file", 61, 2, nullptr},
      {"the station list", 62, 1, "Device I/O error in line 50 "},
      {"MY-INFO", 64, 1, "Device I/O error in line 87 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : std::filesystem::directory_iterator("."))
      std::filesystem::remove(entry.path());
    writeFile("STATES.TXT", "ALQX1AAA\r\n");
    writeFile("MY-INFO", "earlier\r\n");
    fs.reset();
    FakeConsoleDevice device(false, false);
    device.typeChars("1N a\rb\rc\rd\re\rf\rg\rh\ri\rY");
    fs.fail(FsCall::Close, c.nthClose, EIO);
    EXPECT_EQ(run(device), c.status);
    const std::string& out = device.stream();
    if (c.report)
      EXPECT_NE(out.find(std::string("\r\n") + c.report), std::string::npos) << out;
    else
      EXPECT_EQ(out.find(" in line "), std::string::npos) << out;
    EXPECT_EQ(fileContent("MY-INFO") == "earlier\r\n", c.status == 1);
    EXPECT_FALSE(fileContent("MY-INFO.NEW"));
    EXPECT_EQ(fs.openDescriptors(), 0);
  }
}

// The end sequence closes what a stop left open; a failure while it does is
// a fatal stop of its own, with its report, after the first one.
TEST_F(RunSequenceTest, FailureWhileTheEndSequenceClosesTheListIsReportedToo) {
  writeFile("STATES.TXT", "A*QX1AAA\r\n");  // the first record names no file
  FakeConsoleDevice device(false, false);
  device.typeChars("1Y");
  fs.fail(FsCall::Close, 61, EIO);  // the list's, in the end sequence
  EXPECT_EQ(run(device), 1);
  const std::string& out = device.stream();
  const std::size_t first = out.find("\r\nBad file name in line 4 of module SUBFORGE");
  const std::size_t second = out.find("\r\nDevice I/O error in line 4 of module SUBFORGE");
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_NE(second, std::string::npos) << out;
  EXPECT_LT(first, second);
  EXPECT_EQ(fs.openDescriptors(), 0);
}

}  // namespace
}  // namespace subforge

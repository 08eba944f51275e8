#include "app/run_sequence.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "services/failure_transfer.h"
#include "services/screen.h"
#include "support/fake_console_device.h"
#include "support/fault_file_system.h"
#include "support/run_files.h"
#include "support/screen_rows.h"

namespace subforge {
namespace {

using testing::CurrentScratchDir;
using testing::FakeConsoleDevice;
using testing::FaultFileSystem;
using testing::fileContent;
using testing::FsCall;
using testing::writeFile;

// The console device's screen is read back through a watcher that keeps the
// last picture shown.
class PictureDevice : public FakeConsoleDevice {
 public:
  using FakeConsoleDevice::FakeConsoleDevice;
  void show(const Screen& screen, CursorShape cursor, bool now) override {
    picture = screen;
    FakeConsoleDevice::show(screen, cursor, now);
  }
  std::string row(int r) const { return testing::trimmedRow(picture, r); }
  Screen picture;
};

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
  PictureDevice device;
  device.typeChars("1y");
  EXPECT_EQ(run(device), 0);
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(device.row(row), "") << row;
  EXPECT_EQ(device.picture.cursorRow(), 13);
  EXPECT_EQ(device.picture.cursorColumn(), 10);
  EXPECT_EQ(device.restores(), 1);
  EXPECT_EQ(device.bells(), 0);
  EXPECT_EQ(fileContent("AL"), std::string(kHeader) + "AL\r\n35*\r\n36*\r\nNTSAL\r\nQX1AAA\r\n");
  EXPECT_EQ(fileContent("XE"), std::string(kHeader) + "MEX\r\nQX2BBB\r\n");
  EXPECT_FALSE(fileContent("MY-INFO"));
}

TEST_F(RunSequenceTest, MissingStationListIsAFatalStopInSection4) {
  PictureDevice device;
  device.typeChars("2");
  device.typeAfterDiscard("x");
  EXPECT_EQ(run(device), 1);
  // The progress screen's title is on row 8; the report follows a line end,
  // and an empty line separates it from the prompt.
  EXPECT_EQ(device.row(8),
            "         SUBFORGE -- Forward Sub-File Creator -- By QX0ZZZ -- Ver 3.00");
  EXPECT_EQ(device.row(9), "");
  EXPECT_EQ(device.row(10).rfind("File not found in line 4 of module SUBFORGE at address 1000:", 0),
            0u)
      << device.row(10);
  EXPECT_EQ(device.row(11), "");
  EXPECT_EQ(device.row(12), "Hit any key to return to system");
  EXPECT_EQ(device.keysLeft(), 0u);
  EXPECT_EQ(fileContent("AL"), std::string(kHeader) + "AL\r\n35*\r\n36*\r\nNTSAL\r\n");
}

// A stop signal that arrives while the report is written, or while the
// program waits at "Hit any key to return to system", ends the run without
// (further) waiting: the device throws SignalStop at its next call, as the
// terminal device does.
class StopSignalDevice : public PictureDevice {
 public:
  // Once `text` has been shown, the next show (or, with `atWait`, the next
  // key wait) throws SignalStop; every key wait after it throws too.
  StopSignalDevice(std::string text, bool atWait) : text_(std::move(text)), atWait_(atWait) {}
  void show(const Screen& screen, CursorShape cursor, bool now) override {
    PictureDevice::show(screen, cursor, now);
    if (armed_ || !shows(text_)) return;
    armed_ = true;
    if (!atWait_) throw SignalStop{SIGTERM};
  }
  std::optional<KeyPress> readKey(bool wait) override {
    if (armed_ && wait) {
      ++waitsAfterStop;
      throw SignalStop{SIGTERM};
    }
    return PictureDevice::readKey(wait);
  }
  bool shows(const std::string& text) const {
    for (int r = 1; r <= 25; ++r)
      if (row(r).find(text) != std::string::npos) return true;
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
  EXPECT_FALSE(device.shows("Hit any key")) << "the run asked for a key after the signal";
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
  PictureDevice device;
  device.typeChars("1Y");
  EXPECT_EQ(run(device), 2);  // the distribution was cut short
  EXPECT_EQ(device.picture.cursorRow(), 13);
  EXPECT_EQ(device.picture.cursorColumn(), 10);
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
  PictureDevice device;
  device.typeChars("1N abc");
  device.typeCtrlBreak();
  device.typeAfterDiscard(" ");
  EXPECT_EQ(run(device), 130);
  EXPECT_EQ(device.row(10), "         Enter your call letters....................: abc*Break*");
  EXPECT_EQ(device.row(11), "Hit any key to return to system");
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
  EXPECT_EQ(run(device), 1);
  EXPECT_NE(device.stream().find("Disk full in line 87 of module SUBFORGE at address 1000:"),
            std::string::npos)
      << device.stream();
}

}  // namespace
}  // namespace subforge

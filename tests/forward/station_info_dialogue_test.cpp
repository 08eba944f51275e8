// SPDX-License-Identifier: MIT
#include "forward/station_info_dialogue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "services/console/console.h"
#include "services/console/screen.h"
#include "services/failures/failure_transfer.h"
#include "services/files/text_file.h"
#include "subforge_config.h"
#include "support/fake_console_device.h"
#include "support/fault_file_system.h"
#include "support/raised_failure.h"
#include "support/run_files.h"
#include "support/screen_rows.h"

namespace subforge {
namespace {

using testing::CurrentScratchDir;
using testing::FakeConsoleDevice;
using testing::FaultFileSystem;
using testing::fileContent;
using testing::FsCall;
using testing::raisedFailure;
using testing::trimmed;
using testing::writeFile;

std::string at(int column, std::string_view text) {
  return std::string(column - 1, ' ') + std::string(text);
}

const std::string kEnd = std::string(1, '\0') + '\x4f';

// Each test runs in a scratch directory of its own as the current directory.
class StationInfoDialogueTest : public ::testing::Test {
 protected:
  // The screen as it stood at every key read, so that a test can look at
  // each screen of the dialogue while it waited for the operator.
  StationInfoDialogueTest() { device.keepScreensAtReads(); }

  // Types the nine answers; each is ended with End before Enter, so that
  // the screen read at Enter shows the answer in full.
  void typeAnswers(const std::vector<std::string>& answers) {
    for (const std::string& answer : answers) {
      device.typeChars(answer);
      device.type(kEnd);
      device.type("\r");
    }
  }

  // The rows of the screen at the `nth` read (from 0; negative from the end).
  const std::vector<std::string>& screenAtRead(int nth) const {
    const int index = nth >= 0 ? nth : static_cast<int>(device.reads().size()) + nth;
    return device.reads().at(static_cast<std::size_t>(index)).rows;
  }

  void run() {
    StationInfoDialogue dialogue(services);
    dialogue.run();
  }

  // Declared first, so that it goes last, after the files are closed.
  CurrentScratchDir scratch_{"dialogue"};
  FakeConsoleDevice device;
  Console console{device};
  FaultFileSystem fileSystem;
  TextFile files{fileSystem};
  FailureTransfer failures;
  Services services{console, files, failures};
};

const std::vector<std::string> kExampleAnswers = {
    "abc", "Springfield, IL", "12345", "Pat", "145.01", "", "223.4", "441.0", "XYZ 1.0",
};

const std::string kExampleFile =
    "Call ............... : ABC\r\n"
    "City & State ....... : Springfield, IL\r\n"
    "Zip Code ........... : 12345\r\n"
    "Sysop .............. : Pat\r\n"
    "User Port 1 ........ : 145.01\r\n"
    "User Port 2 ........ : \r\n"
    "BBS Port 1 ......... : 223.4\r\n"
    "BBS Port 2 ......... : 441.0\r\n"
    "Software ........... : XYZ 1.0\r\n";

TEST_F(StationInfoDialogueTest, WritesTheAnswersToMyInfo) {
  writeFile("STATES.TXT", "ALW1AW\r\n");
  files.open("STATES.TXT", 1, FileMode::Reading);
  writeFile("MY-INFO", std::string(2000, 'x'));  // replaced, not extended
  device.typeChars("n ");
  typeAnswers(kExampleAnswers);
  device.typeChars("y");
  run();

  EXPECT_EQ(fileContent("MY-INFO"), kExampleFile);
  EXPECT_FALSE(files.isOpen(1));
  EXPECT_TRUE(failures.spent());
  EXPECT_EQ(device.keysLeft(), 0u);
  EXPECT_EQ(device.bells(), 0);
  EXPECT_EQ(trimmed(console.screen().rowText(13)),
            at(10, "Writing your information to root directory of hard disk"));
}

TEST_F(StationInfoDialogueTest, ScreensStandAtTheirRowsAndColumns) {
  device.typeChars("n ");
  typeAnswers(kExampleAnswers);
  device.typeChars("y");
  run();

  const std::vector<std::string>& question = screenAtRead(0);
  EXPECT_EQ(trimmed(question[12]), at(20, "Have YOU sent an update of your BBS"));
  EXPECT_EQ(trimmed(question[13]), at(20, "system to the database? ----- <Y/N>"));
  for (int row : {1, 12, 15, 25}) EXPECT_EQ(trimmed(question[row - 1]), "") << row;

  const std::vector<std::string>& explanation = screenAtRead(1);
  const std::vector<std::string> explanationRows = {
      "Ok, please enter the  data requested.  A file called  MY-INFO",
      "will be created on your  hard drive root directory.  You will",
      "be asked to input 2 USER  and  2 BBS ONLY frequencys.  If you",
      "have more then 2, please list the ones most often used.  Once",
      std::string("the file has been written please send it to ") + SUBFORGE_MAINTAINER_ADDRESS,
      "so that the database can be up-dated with this information.",
  };
  for (int i = 0; i < 6; ++i) EXPECT_EQ(trimmed(explanation[9 + i]), at(10, explanationRows[i]));
  EXPECT_EQ(trimmed(explanation[17]), at(10, "Press any key to continue"));

  // At the Enter of the last answer; the call letters stay as typed here.
  const std::vector<std::string>& entry = screenAtRead(-2);
  const std::vector<std::string> entryRows = {
      "Enter your call letters....................: abc",
      "Enter your City & State ...................: Springfield, IL",
      "Enter Zip Code (Should Agree With City) ...: 12345",
      "Enter SysOp's First Name ..................: Pat",
      "Enter USER Port Frequency #1 ..............: 145.01",
      "Enter USER Port Frequency #2 ..............:",
      "Enter BBS ONLY Port Frequency #1 ..........: 223.4",
      "Enter BBS ONLY Port Frequency #2 ..........: 441.0",
      "Enter BBS Software In Use .................: XYZ 1.0",
  };
  for (int i = 0; i < 9; ++i) EXPECT_EQ(trimmed(entry[9 + i]), at(10, entryRows[i]));

  const std::vector<std::string>& review = screenAtRead(-1);
  const std::vector<std::string> reviewRows = {
      "BBS Call ........: ABC",     "City & State ....: Springfield, IL",
      "Zip Code ........: 12345",   "SysOp ...........: Pat",
      "USER Port 1 .....: 145.01",  "USER Port 2 .....:",
      "BBS  Port 1 .....: 223.4",   "BBS  Port 2 .....: 441.0",
      "Software ........: XYZ 1.0",
  };
  for (int i = 0; i < 9; ++i) EXPECT_EQ(trimmed(review[3 + i]), at(20, reviewRows[i]));
  EXPECT_EQ(review[8].substr(19, 19), "USER Port 2 .....: ");
  EXPECT_EQ(trimmed(review[14]), at(20, "Is this information correct <Y/N>"));
  EXPECT_EQ(trimmed(review[12]), "");
}

TEST_F(StationInfoDialogueTest, YesAtTheQuestionEndsWithoutWriting) {
  writeFile("MY-INFO", "earlier\r\n");
  writeFile("STATES.TXT", "ALW1AW\r\n");
  files.open("STATES.TXT", 1, FileMode::Reading);
  files.open("AL", 2, FileMode::Appending);
  // Keys that are not N or Y ring the bell and leave the question standing.
  device.typeChars(" \r\x03");
  device.typeChars("y");
  run();

  EXPECT_EQ(device.bells(), 3);
  EXPECT_EQ(fileContent("MY-INFO"), "earlier\r\n");
  EXPECT_FALSE(files.isOpen(1));
  EXPECT_TRUE(files.isOpen(2));  // a state file left open stays open
  EXPECT_TRUE(failures.spent());
  EXPECT_EQ(device.keysLeft(), 0u);
  EXPECT_EQ(trimmed(console.screen().rowText(13)), at(20, "Have YOU sent an update of your BBS"));
}

TEST_F(StationInfoDialogueTest, NoAtTheReviewAsksAllNineAgain) {
  device.typeChars("N");
  device.typeChars("\r");  // any key continues
  typeAnswers({"old1", "old city", "1", "old", "1", "2", "3", "4", "old soft"});
  device.typeChars("?n");                      // a bell, then No
  device.type(std::string(1, '\0') + '\x3b');  // F1 continues too
  // A comma outside the city answer makes that entry ask again.
  typeAnswers({"k1xyz", "Here, There", "9,9", "\"9,9\"", "", "", "", "", "", "  \"SW\"  "});
  device.typeChars("Y");
  run();

  EXPECT_EQ(device.bells(), 1);
  EXPECT_EQ(device.keysLeft(), 0u);
  EXPECT_EQ(fileContent("MY-INFO"),
            "Call ............... : K1XYZ\r\n"
            "City & State ....... : Here, There\r\n"
            "Zip Code ........... : 9,9\r\n"
            "Sysop .............. : \r\n"
            "User Port 1 ........ : \r\n"
            "User Port 2 ........ : \r\n"
            "BBS Port 1 ......... : \r\n"
            "BBS Port 2 ......... : \r\n"
            "Software ........... : SW\r\n");
  int explanations = 0;
  for (const auto& read : device.reads())
    if (trimmed(read.rows[17]) == at(10, "Press any key to continue")) ++explanations;
  EXPECT_EQ(explanations, 2);
}

TEST_F(StationInfoDialogueTest, RedoFromStartStandsBelowThePromptAtColumnOne) {
  device.typeChars("n ");
  typeAnswers({"a", "b", "1,2", "12345", "e", "f", "g", "h", "i", "j"});
  device.typeChars("y");
  run();
  // At the Enter of the last answer: "Redo from start" stood at row 14 and
  // the zip code prompt was asked again at row 15, column 1; the later
  // prompts went to their own rows at column 10, over both.
  const std::vector<std::string>& entry = screenAtRead(-2);
  EXPECT_EQ(entry[13].substr(0, 9 + 28), "Redo fromEnter USER Port Frequency #1");
  EXPECT_EQ(entry[14].substr(0, 9), "Enter Zip");
  EXPECT_EQ(entry[14].substr(9, 36), "Enter USER Port Frequency #2 .......");
}

TEST_F(StationInfoDialogueTest, MyInfoThatCannotBeWrittenStopsInSection87) {
  writeFile("MY-INFO", "earlier\r\n");
  ASSERT_EQ(chmod("MY-INFO", 0444), 0);
  // The permission check does not hold the super-user back; the refusal it
  // would give is injected then.
  if (geteuid() == 0) fileSystem.fail(FsCall::Open, 1, EACCES);
  failures.arm(Target::StationInfoEntry);
  device.typeChars("n ");
  typeAnswers(kExampleAnswers);
  device.typeChars("y");
  const std::optional<RunEnd> failure = raisedFailure([&] { run(); });
  ASSERT_TRUE(failure.has_value()) << "no failure";
  EXPECT_EQ(failure->number, 75);
  EXPECT_EQ(failures.currentStep().section, 87);
  EXPECT_FALSE(failures.transfer(failure->number));  // spent at the entry step
  EXPECT_EQ(fileContent("MY-INFO"), "earlier\r\n");
}

TEST_F(StationInfoDialogueTest, EndOfInputDuringTheEntriesStopsInSection70) {
  device.typeChars("n abc\rSpring");
  const std::optional<RunEnd> failure = raisedFailure([&] { run(); });
  ASSERT_TRUE(failure.has_value()) << "no failure";
  EXPECT_EQ(failure->number, 62);
  EXPECT_EQ(failures.currentStep().section, 70);
  EXPECT_FALSE(fileContent("MY-INFO").has_value());
}

TEST_F(StationInfoDialogueTest, BreakDuringAnEntryWritesNothing) {
  device.typeChars("n abc\rSpring\x03");
  EXPECT_EQ(testing::endingOf([&] { run(); }), Ending::Break);
  EXPECT_EQ(trimmed(console.screen().rowText(11)),
            at(10, "Enter your City & State ...................: Spring*Break*"));
  EXPECT_FALSE(fileContent("MY-INFO").has_value());
}

}  // namespace
}  // namespace subforge

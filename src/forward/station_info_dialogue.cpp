// SPDX-License-Identifier: MIT
#include "forward/station_info_dialogue.h"

#include "forward/channels.h"
#include "forward/program_steps.h"
#include "services/base/upper_case.h"
#include "services/console/key_choice.h"
#include "services/console/prompted_entry.h"
#include "subforge_config.h"

namespace subforge {
namespace {

// One row per answer: entry i of kQuestions belongs to info_.answers[i] on the entry screen, on
// the review screen and in the file. An entry left out of the array would have row 0, which
// placeCursor refuses.
struct Question {
  std::string_view prompt;
  int promptRow;
  bool wholeLine;  // the city and state keep their commas
  std::string_view reviewLabel;
  int reviewRow;
  std::string_view fileLabel;
};

// The prompts are 45 characters long, so from column 10 the typed answers line up at column 55.
constexpr int kPromptColumn = 10;
constexpr int kReviewColumn = 20;

// clang-format off
constexpr std::array<Question, StationInfo::kAnswers> kQuestions = {{
    {"Enter your call letters....................: ", 10, false, "BBS Call ........: ", 4, "Call ............... : "},
    {"Enter your City & State ...................: ", 11, true, "City & State ....: ", 5, "City & State ....... : "},
    {"Enter Zip Code (Should Agree With City) ...: ", 12, false, "Zip Code ........: ", 6, "Zip Code ........... : "},
    {"Enter SysOp's First Name ..................: ", 13, false, "SysOp ...........: ", 7, "Sysop .............. : "},
    {"Enter USER Port Frequency #1 ..............: ", 14, false, "USER Port 1 .....: ", 8, "User Port 1 ........ : "},
    {"Enter USER Port Frequency #2 ..............: ", 15, false, "USER Port 2 .....: ", 9, "User Port 2 ........ : "},
    {"Enter BBS ONLY Port Frequency #1 ..........: ", 16, false, "BBS  Port 1 .....: ", 10, "BBS Port 1 ......... : "},
    {"Enter BBS ONLY Port Frequency #2 ..........: ", 17, false, "BBS  Port 2 .....: ", 11, "BBS Port 2 ......... : "},
    {"Enter BBS Software In Use .................: ", 18, false, "Software ........: ", 12, "Software ........... : "},
}};
// clang-format on

constexpr std::string_view kAlreadySentQuestion[] = {
    "Have YOU sent an update of your BBS",
    "system to the database? ----- <Y/N>",
};

// The closing blank separates the text from the address that explain() appends.
constexpr std::string_view kSendToPrefix = "the file has been written please send it to ";
constexpr std::string_view kMaintainerAddress = SUBFORGE_MAINTAINER_ADDRESS;

constexpr std::string_view kPressAnyKey = "Press any key to continue";
constexpr std::string_view kConfirmQuestion = "Is this information correct <Y/N>";
constexpr std::string_view kWritingMessage =
    "Writing your information to root directory of hard disk";

}  // namespace

void StationInfoDialogue::run() {
  FailureTransfer& failures = services_.failures;
  failures.markStep(steps::kDialogueEntry);
  // Channel 2 is left as it is: a state file that a failure left open there
  // is closed at the end of the program.
  services_.files.close(channels::kMain);
  // From here on a failure, such as one while opening MY-INFO, cannot lead back to this entry.
  failures.spend();

  // Leaving here keeps a MY-INFO from an earlier run untouched.
  if (detailsAlreadySent()) return;
  // A "no" on the review screen repeats the whole round, explanation included; nothing is written
  // until the answers are confirmed.
  do {
    explain();
    enterAnswers();
  } while (!answersConfirmed());
  writeInfoFile();
}

bool StationInfoDialogue::detailsAlreadySent() {
  Console& console = services_.console;
  console.clearScreen();
  int row = 13;
  for (std::string_view line : kAlreadySentQuestion) {
    console.placeCursor(row++, 20);
    console.writeLine(line);
  }
  // Marked only once the question is drawn, so the step covers the key choice alone.
  services_.failures.markStep(steps::kQuestionChoice);
  return chooseKey(console, {"N", "Y"}) == "Y";
}

void StationInfoDialogue::explain() {
  Console& console = services_.console;
  services_.failures.markStep(steps::kStationEntries);
  console.clearScreen();
  // The array below holds views, so the joined text needs a string that lives, unchanged, until
  // the loop has written it. The prefix fills columns 10 to 53, which leaves the address 27
  // columns up to column 80.
  std::string sendTo(kSendToPrefix);
  sendTo += kMaintainerAddress;
  const std::string_view lines[] = {
      "Ok, please enter the  data requested.  A file called  MY-INFO",
      "will be created on your  hard drive root directory.  You will",
      "be asked to input 2 USER  and  2 BBS ONLY frequencys.  If you",
      "have more then 2, please list the ones most often used.  Once",
      sendTo,
      "so that the database can be up-dated with this information.",
  };
  // The six lines take rows 10 to 15, clear of the key prompt on row 18.
  int row = 10;
  for (std::string_view line : lines) {
    console.placeCursor(row++, 10);
    console.writeLine(line);
  }
  console.placeCursor(18, 10);
  console.writeLine(kPressAnyKey);
  waitForAnyKey(console);
}

void StationInfoDialogue::enterAnswers() {
  Console& console = services_.console;
  services_.failures.markStep(steps::kStationEntries);
  console.clearScreen();
  // Each answer goes straight into its slot of info_, where the review and the file pick it up.
  for (std::size_t i = 0; i < kQuestions.size(); ++i) {
    const Question& question = kQuestions[i];
    console.placeCursor(question.promptRow, kPromptColumn);
    if (question.wholeLine) {
      enterLine(console, question.prompt, info_.answers[i]);
    } else {
      enterItem(console, question.prompt, info_.answers[i]);
    }
  }
  // The call letters are kept in capitals; the entry screen still shows
  // them as typed.
  info_.answers[0] = upperCase(info_.answers[0]);
}

// Shows the answers as they will be written, with the call letters already in capitals, on rows 4
// to 12 above the question on row 15.
bool StationInfoDialogue::answersConfirmed() {
  Console& console = services_.console;
  services_.failures.markStep(steps::kStationEntries);
  console.clearScreen();
  for (std::size_t i = 0; i < kQuestions.size(); ++i) {
    console.placeCursor(kQuestions[i].reviewRow, kReviewColumn);
    std::string line(kQuestions[i].reviewLabel);
    line += info_.answers[i];
    console.writeLine(line);
  }
  console.placeCursor(15, kReviewColumn);
  console.writeLine(kConfirmQuestion);
  // The drawing above runs under the entry step; the key choice has a step of its own.
  services_.failures.markStep(steps::kConfirmChoice);
  return chooseKey(console, {"N", "Y"}) == "Y";
}

// Runs only after confirmation and writes nine lines in the order of the questions; call letters
// typed as "abc" give "Call ............... : ABC".
void StationInfoDialogue::writeInfoFile() {
  Console& console = services_.console;
  TextFile& files = services_.files;
  services_.failures.markStep(steps::kWriteMyInfo);
  console.clearScreen();
  console.placeCursor(13, 10);
  // Shown before the file is opened, so the operator sees what is going on while it is written.
  console.writeLine(kWritingMessage);
  files.open(kInfoFile, channels::kMain, FileMode::Replacing);
  for (std::size_t i = 0; i < kQuestions.size(); ++i) {
    std::string line(kQuestions[i].fileLabel);
    line += info_.answers[i];
    files.writeLine(channels::kMain, line);
  }
  // Closed here so that MY-INFO is finished when run() returns.
  files.close(channels::kMain);
}

}  // namespace subforge

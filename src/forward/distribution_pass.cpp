// SPDX-License-Identifier: MIT
#include "forward/distribution_pass.h"

#include <cmath>

#include "forward/channels.h"
#include "forward/program_steps.h"
#include "services/console/key_choice.h"

namespace subforge {
namespace {

// Sorts the records of a station list into per-state files, each cut to the width that goes with
// the operator's menu choice. The chosen key becomes an index into one table, which supplies both
// the width and the option message. The loop then handles one record at a time: it is read into a
// reused buffer, split into code and text, and appended on a second channel. Both parts are views
// into that buffer, so they hold only until the next read.
struct DetailLevel {
  std::string_view menuLine;
  float recordWidth;
  int messageColumn;
  std::string_view optionMessage;
};

// The widths leave out the state code, which is cut off first: a width of 8 takes at most
// characters 3 to 10 of a record. The order follows the menu keys, and steps::kOptionMessage is
// indexed the same way.
constexpr DetailLevel kLevels[4] = {
    {"<1> CALLS ONLY (Space Saver) ................", 8.0f, 14,
     "Creating state files with Calls only option"},
    {"<2> Call, City, Zip and Sysop ...............", 47.0f, 7,
     "Creating State Files with Call, City, Zip Code & Sysops Name"},
    {"<3> Above plus USER Frequencies .............", 63.0f, 5,
     "Creating State Files with Calls, City, Zip Code, Sysop and User Frequencies"},
    {"<4> Above plus USER & BBS ONLY Frequencies ..", 78.0f, 5,
     "Creating State Files with Call, City, Zip, Sysop, User & BBS Frequencies"},
};

constexpr std::string_view kTitle = "SUBFORGE -- Forward Sub-File Creator -- By QX0ZZZ -- Ver 3.00";
constexpr std::string_view kReadingLine = "Reading Data From : STATES.TXT";
constexpr std::string_view kLineNumberLabel = "Data Line Number  :";
constexpr std::string_view kWritingLabel = "Writing Data For  : ";

}  // namespace

std::string_view DistributionPass::stateCode(std::string_view record) {
  return record.substr(0, 2);
}

std::string_view DistributionPass::recordText(std::string_view record, std::size_t width) {
  // substr throws when its start lies past the end, as it would for a record of one character or
  // none.
  if (record.size() <= 2) return {};
  // Cut first and trimmed afterwards: with width 8, "CAABCDE   SALEM" is cut to "ABCDE" and three
  // blanks, and the result is "ABCDE".
  std::string_view text = record.substr(2, width);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

void DistributionPass::run() {
  distribute(chooseDetailLevel());
}

int DistributionPass::chooseDetailLevel() {
  Console& console = services_.console;
  services_.failures.markStep(steps::kDetailMenu);
  console.clearScreen();
  console.placeCursor(7, 20);
  console.writeLine("Do you want individual state files to display");
  for (int level = 0; level < 4; ++level) {
    console.placeCursor(10 + 2 * level, 20);
    console.writeLine(kLevels[level].menuLine);
  }
  console.placeCursor(20, 35);
  console.writeLine("Your Choice ");

  services_.failures.markStep(steps::kDetailChoice);
  const std::string key = chooseKey(console, {"1", "2", "3", "4"});
  // Key "3" gives level 2. The subtraction relies on the key being one of the four offered.
  return key[0] - '1';
}

void DistributionPass::distribute(int level) {
  FailureTransfer& failures = services_.failures;
  failures.markStep(steps::kProgressTitle);
  // The width serves as a count of characters: the nearest whole number.
  const auto width = static_cast<std::size_t>(std::lround(kLevels[level].recordWidth));
  showTitleAndOpenList();

  regionLine_.reserve(kWritingLabel.size() + RegionNames::kNameLength);
  regionLine_.assign(kWritingLabel);
  Progress progress;
  for (;;) {
    failures.markStep(steps::kCheckListEnd);
    // Tested before each read, so an empty list ends the pass without opening a state file.
    if (services_.files.atEnd(channels::kMain)) break;
    distributeRecord(level, width, progress);
  }
  // The end of the station list; the station dialogue takes over from here.
  failures.markStep(steps::kAppendRecord);
}

void DistributionPass::showTitleAndOpenList() {
  Console& console = services_.console;
  console.clearScreen();
  console.placeCursor(8, 10);
  console.writeLine(kTitle);

  services_.failures.markStep(steps::kOpenStationList);
  services_.files.open(kStationList, channels::kMain, FileMode::Reading, TextFile::kLongReadBlock);
}

// The rows of the progress screen are handed to the terminal in two parts
// per record, rows 13 and 14 before the record is read and rows 15 and 20
// after its file is opened, so that a frame drawn while a file call takes
// long shows the record at hand.
void DistributionPass::distributeRecord(int level, std::size_t width, Progress& progress) {
  TextFile& files = services_.files;
  FailureTransfer& failures = services_.failures;
  showLineNumber(progress);

  failures.markStep(steps::kReadStationRecord);
  files.readLine(channels::kMain, record_);
  const std::string_view code = stateCode(record_);

  failures.markStep(steps::kRegionLookup);
  regionNames_.lookup(code);

  // The lookup ran under a step of its own, so the reading step is marked again before the text is
  // cut.
  failures.markStep(steps::kReadStationRecord);
  const std::string_view text = recordText(record_, width);

  failures.markStep(steps::kOpenStateFile);
  // Appending keeps the header lines from the header pass and the records already added.
  files.open(code, channels::kRecord, FileMode::Appending);

  showRegionAndOption(level, progress);

  failures.markStep(steps::kAppendRecord);
  // Armed only after the state file is open and the screen updated, so a failure in either during
  // the first record is not yet transferred.
  failures.arm(Target::StationInfoEntry);
  files.writeLine(channels::kRecord, text);
  files.close(channels::kRecord);
}

void DistributionPass::showLineNumber(Progress& progress) {
  Console& console = services_.console;
  services_.failures.markStep(steps::kShowLineNumber);
  console.holdChanges();
  console.placeCursor(13, 20);
  console.writeLine(kReadingLine);
  console.placeCursor(14, 20);
  console.writeText(kLineNumberLabel);
  console.writeNumberLine(progress.lineCounter);
  console.showChanges();
  progress.lineCounter += 1.0f;
}

void DistributionPass::showRegionAndOption(int level, Progress& progress) {
  Console& console = services_.console;
  FailureTransfer& failures = services_.failures;
  failures.markStep(steps::kShowRegionName);
  // Comparing addresses is enough, because the names looked up are views into one fixed table.
  // When the region changes, the line is cut back to its label and the new name appended; a run of
  // records for one region leaves the text alone.
  if (regionNames_.shownName().data() != progress.regionInLine.data()) {
    progress.regionInLine = regionNames_.shownName();
    regionLine_.resize(kWritingLabel.size());
    regionLine_.append(progress.regionInLine);
  }
  console.holdChanges();
  console.placeCursor(15, 20);
  console.writeLine(regionLine_);

  const DetailLevel& detail = kLevels[level];
  failures.markStep(steps::kOptionMessage[level]);
  console.placeCursor(20, detail.messageColumn);
  console.writeLine(detail.optionMessage);
  console.showChanges();
}

}  // namespace subforge

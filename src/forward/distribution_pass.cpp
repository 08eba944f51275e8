// SPDX-License-Identifier: MIT
#include "forward/distribution_pass.h"

#include <array>
#include <cstring>

#include "forward/channels.h"
#include "forward/program_steps.h"
#include "services/console/key_choice.h"

namespace subforge {
namespace {

// The keys of the detail menu, in the order of its lines.
constexpr auto kLevelKeys = [] {
  std::array<std::string_view, std::size(kDetailLevels)> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = kDetailLevels[i].key;
  return keys;
}();

// The menu's lines stand on every second row from row 10, above its prompt.
constexpr int kFirstMenuRow = 10;
constexpr int kChoiceRow = 20;
static_assert(kFirstMenuRow + 2 * static_cast<int>(std::size(kDetailLevels) - 1) < kChoiceRow,
              "every line of the detail menu stands above its prompt");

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

const DetailLevel& DistributionPass::chooseDetailLevel() {
  Console& console = services_.console;
  services_.failures.markStep(steps::kDetailMenu);
  console.clearScreen();
  console.placeCursor(7, 20);
  console.writeLine("Do you want individual state files to display");
  int row = kFirstMenuRow;
  for (const DetailLevel& level : kDetailLevels) {
    console.placeCursor(row, 20);
    console.writeLine(level.menuLine);
    row += 2;
  }
  console.placeCursor(kChoiceRow, 35);
  console.writeLine("Your Choice ");

  services_.failures.markStep(steps::kDetailChoice);
  return *detailLevelOf(chooseKey(console, kLevelKeys));
}

void DistributionPass::distribute(const DetailLevel& level) {
  FailureTransfer& failures = services_.failures;
  failures.markStep(steps::kProgressTitle);
  const std::size_t width = level.width();
  showTitleAndOpenList();

  regionLine_.reserve(kWritingLabel.size() + RegionNames::kNameLength);
  regionLine_.assign(kWritingLabel);
  Progress progress;
  for (;;) {
    failures.markStep(steps::kCheckListEnd);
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
void DistributionPass::distributeRecord(const DetailLevel& level, std::size_t width,
                                        Progress& progress) {
  TextFile& files = services_.files;
  FailureTransfer& failures = services_.failures;
  showLineNumber(progress);

  failures.markStep(steps::kReadStationRecord);
  files.readLine(channels::kMain, record_);
  const std::string_view code = stateCode(record_);

  failures.markStep(steps::kRegionLookup);
  regionNames_.lookup(code);

  failures.markStep(steps::kReadStationRecord);
  const std::string_view text = recordText(record_, width);

  failures.markStep(steps::kOpenStateFile);
  files.open(code, channels::kRecord, FileMode::Appending);

  showRegionAndOption(level, progress);

  failures.markStep(steps::kAppendRecord);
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
  if (const std::string_view line = progress.lineText.line(); !line.empty())
    console.writeLine(line);
  else
    console.writeNumberLine(progress.lineCounter);
  console.showChanges();
  progress.lineCounter += 1.0f;
  progress.lineText.advance();
}

void DistributionPass::showRegionAndOption(const DetailLevel& level, Progress& progress) {
  Console& console = services_.console;
  FailureTransfer& failures = services_.failures;
  failures.markStep(steps::kShowRegionName);
  if (const std::string_view name = regionNames_.shownName();
      name.data() != progress.regionInLine.data()) {
    progress.regionInLine = name;
    // Every name has the same length: after the first, the line keeps its
    // size and the name is copied over the one before.
    regionLine_.resize(kWritingLabel.size() + name.size());
    if (!name.empty())
      std::memcpy(regionLine_.data() + kWritingLabel.size(), name.data(), name.size());
  }
  console.holdChanges();
  console.placeCursor(15, 20);
  console.writeLine(regionLine_);

  failures.markStep(level.messageStep);
  console.placeCursor(20, level.messageColumn);
  console.writeLine(level.optionMessage);
  console.showChanges();
}

}  // namespace subforge

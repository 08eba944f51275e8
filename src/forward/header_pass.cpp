// SPDX-License-Identifier: MIT
#include "forward/header_pass.h"

#include <vector>

#include "forward/channels.h"
#include "forward/program_steps.h"
#include "forward/routing_table.h"

namespace subforge {
namespace {

// Two characters make a state code; every other item is a routing item.
bool isStateCode(std::string_view item) {
  return item.size() == 2;
}

}  // namespace

void HeaderPass::run() {
  Console& console = services_.console;
  TextFile& files = services_.files;
  FailureTransfer& failures = services_.failures;

  failures.markStep(steps::kHeaderClear);
  console.clearScreen();

  RoutingTable table;
  std::string_view item = table.next();
  while (item != RoutingTable::kEndMarker) {
    // Rewritten at the same place for every item, so the screen shows one
    // steady line while the files are written.
    failures.markStep(steps::kHeaderStandBy);
    console.placeCursor(12, 20);
    console.writeLine(kStandByText);

    if (isStateCode(item)) {
      failures.markStep(steps::kHeaderCreateFile);
      files.open(item, channels::kMain, FileMode::Writing);
      writeHeaderLines(item);
    } else {
      failures.markStep(steps::kHeaderWriteItem);
      files.writeLine(channels::kMain, item);
    }

    item = table.next();
    if (isStateCode(item)) {
      failures.markStep(steps::kHeaderCloseFile);
      files.close(channels::kMain);
    }
  }

  // The file of the last region is still open.
  failures.markStep(steps::kHeaderCloseFile);
  files.close(channels::kMain);
}

void HeaderPass::lockStateFiles() {
  services_.failures.markStep(steps::kLockStateFiles);
  std::vector<std::string_view> codes;
  RoutingTable table;
  for (std::string_view item = table.next(); item != RoutingTable::kEndMarker;
       item = table.next()) {
    if (isStateCode(item)) codes.push_back(item);
  }
  services_.files.lockForRun(codes);
}

void HeaderPass::writeHeaderLines(std::string_view stateCode) {
  services_.failures.markStep(steps::kHeaderLines);
  TextFile& files = services_.files;

  for (std::string_view canadian : kPostalCodeRegions) {
    if (stateCode == canadian) {
      files.writeLine(channels::kMain, kPostalCodeHeader);
      return;
    }
  }
  files.writeLine(channels::kMain, kZipCodeHeader);
  if (stateCode != kRegionWithoutCodeLine) files.writeLine(channels::kMain, stateCode);
}

}  // namespace subforge

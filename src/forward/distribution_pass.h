// SPDX-License-Identifier: MIT
// The second pass of a run: the operator chooses a detail level, then every
// station record of STATES.TXT is cut to that level's record width and
// appended to the state file named by its first two characters, under a
// progress screen.
//
// The pass arms the failure handler just before it writes its first record,
// so that from then on a failure abandons the pass and the station dialogue
// takes over. At the end of the station list run() returns with STATES.TXT
// still open on channel 1; the dialogue's entry step closes it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "forward/detail_levels.h"
#include "forward/region_names.h"
#include "services/console/counter_text.h"
#include "services/services.h"

namespace subforge {

class DistributionPass {
 public:
  static constexpr std::string_view kStationList = "STATES.TXT";

  explicit DistributionPass(Services& services) : services_(services) {}

  void run();

  // The record text of `record` for a record width of `width` characters:
  // the characters from the third on, at most `width` of them, without
  // trailing blanks. A view into `record`.
  static std::string_view recordText(std::string_view record, std::size_t width);
  // The first two characters of `record`, or all of it when it is shorter.
  static std::string_view stateCode(std::string_view record);

 private:
  // Shows the detail menu and returns the chosen level.
  const DetailLevel& chooseDetailLevel();
  // What the progress screen carries from record to record.
  struct Progress {
    float lineCounter = 1.0f;
    // The counter's text, counted on beside it while it is a whole number
    // of at most 7 digits.
    CounterText lineText{1};
    // The region name that regionLine_ ends with.
    std::string_view regionInLine;
  };

  // The progress screen and the appending of every record at `level`.
  void distribute(const DetailLevel& level);
  void showTitleAndOpenList();
  // One station record: read, looked up, shown and appended to its file.
  void distributeRecord(const DetailLevel& level, std::size_t width, Progress& progress);
  void showLineNumber(Progress& progress);
  void showRegionAndOption(const DetailLevel& level, Progress& progress);

  Services& services_;
  RegionNames regionNames_;
  // Reused from record to record so that the loop allocates no texts of its
  // own.
  std::string record_;
  std::string regionLine_;
};

}  // namespace subforge

// SPDX-License-Identifier: MIT
// The first pass of a run: creates the 60 state files afresh from the
// routing table. Each file gets its column header line, for US regions the
// state code itself, and the region's routing items, one per line.
#pragma once

#include <string_view>

#include "services/services.h"

namespace subforge {

class HeaderPass {
 public:
  // The column header of US and Mexican state files.
  static constexpr std::string_view kZipCodeHeader =
      "Call    City                    Sysop    Zip   User    User    BBS     BBS";
  // The column header of the Canadian call areas: the first "User" stands one
  // column further right, over the longer postal code.
  static constexpr std::string_view kPostalCodeHeader =
      "Call    City                    Sysop    Zip    User   User    BBS     BBS";
  static constexpr std::string_view kStandByText = "Stand-By Creating Header Files";
  // The regions whose files take the postal-code header and no line with
  // their code: the Canadian call areas.
  static constexpr std::string_view kPostalCodeRegions[] = {"V1", "V2", "V3", "V4",
                                                            "V5", "V6", "V7", "V8"};
  // The region whose file takes the zip-code header but no line with its
  // code: Mexico.
  static constexpr std::string_view kRegionWithoutCodeLine = "XE";

  explicit HeaderPass(Services& services) : services_(services) {}

  // Writes every state file on channel 1 and leaves the channel closed.
  void run();

  // Locks every state file for the run before the pass writes any of them;
  // raises 70 when another run holds one, 75 when one is not a regular
  // file. See FileLocks.
  void lockStateFiles();

 private:
  void writeHeaderLines(std::string_view stateCode);

  Services& services_;
};

}  // namespace subforge

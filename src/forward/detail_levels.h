// SPDX-License-Identifier: MIT
// The detail levels that the distribution offers, one row each: the key
// that chooses the level at the detail menu, its line of the menu, the
// record width it cuts each station record to, its option message on the
// progress screen and the step of writing that message. The pass, the menu,
// the test support and the benchmark's floor all read this table; a new
// level is one more row (the menu has room for five rows above "Your
// Choice").
#pragma once

#include <cmath>
#include <cstddef>
#include <span>
#include <string_view>

#include "services/failures/failure_transfer.h"

namespace subforge {

struct DetailLevel {
  std::string_view key;       // the key that chooses it: one character
  std::string_view menuLine;  // its line of the detail menu
  // The characters kept of a record after its state code. Held as the
  // single-precision number of the program's arithmetic; it serves as a
  // count of characters, the nearest whole number (width()).
  float recordWidth;
  int messageColumn;  // the column of the option message
  std::string_view optionMessage;
  Step messageStep;  // the step of writing the option message

  std::size_t width() const noexcept { return static_cast<std::size_t>(std::lround(recordWidth)); }
};

// clang-format off
inline constexpr DetailLevel kDetailLevels[] = {
    {"1", "<1> CALLS ONLY (Space Saver) ................", 8.0f, 14,
     "Creating state files with Calls only option", {20, 0x0200}},
    {"2", "<2> Call, City, Zip and Sysop ...............", 47.0f, 7,
     "Creating State Files with Call, City, Zip Code & Sysops Name", {21, 0x0210}},
    {"3", "<3> Above plus USER Frequencies .............", 63.0f, 5,
     "Creating State Files with Calls, City, Zip Code, Sysop and User Frequencies", {22, 0x0220}},
    {"4", "<4> Above plus USER & BBS ONLY Frequencies ..", 78.0f, 5,
     "Creating State Files with Call, City, Zip, Sysop, User & BBS Frequencies", {23, 0x0230}},
};
// clang-format on

// The level chosen by `key`, or null for a key that chooses none.
constexpr const DetailLevel* detailLevelOf(std::string_view key) noexcept {
  for (const DetailLevel& level : kDetailLevels)
    if (level.key == key) return &level;
  return nullptr;
}

}  // namespace subforge

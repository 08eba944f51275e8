// SPDX-License-Identifier: MIT
// Reading back what a screen shows, the way the tests compare it: rows
// without the blanks that pad them to the screen's width, and pieces of rows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "services/console/screen.h"

namespace subforge::testing {

// `text` without its trailing blanks.
std::string trimmed(std::string text);
// A screen row without its trailing blanks.
std::string trimmedRow(const Screen& screen, int row);
// `length` characters of a screen row from `column` on.
std::string rowPiece(const Screen& screen, int row, int column, std::size_t length);

// A text of a screen at its row and column (both from 1).
struct PlacedText {
  int row;
  int column;
  std::string_view text;
};
// The texts of the detail menu, top to bottom: the question, a line for
// each detail level of the program's table, and the prompt.
std::vector<PlacedText> detailMenuTexts();
// The key just past the last detail level's key ("5" after "1" to "4"): a
// digit the detail menu refuses.
std::string keyPastTheLastLevel();

}  // namespace subforge::testing

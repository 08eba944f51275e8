// SPDX-License-Identifier: MIT
// Reading back what a screen shows, the way the tests compare it: rows
// without the blanks that pad them to the screen's width, and pieces of rows.
#pragma once

#include <cstddef>
#include <string>

#include "services/console/screen.h"

namespace subforge::testing {

// `text` without its trailing blanks.
std::string trimmed(std::string text);
// A screen row without its trailing blanks.
std::string trimmedRow(const Screen& screen, int row);
// `length` characters of a screen row from `column` on.
std::string rowPiece(const Screen& screen, int row, int column, std::size_t length);

}  // namespace subforge::testing

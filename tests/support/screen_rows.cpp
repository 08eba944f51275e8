// SPDX-License-Identifier: MIT
#include "support/screen_rows.h"

namespace subforge::testing {

std::string trimmed(std::string text) {
  // In a text of blanks alone nothing is found, and npos + 1 wraps to 0, so everything is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string trimmedRow(const Screen& screen, int row) {
  return trimmed(screen.rowText(row));
}

std::string rowPiece(const Screen& screen, int row, int column, std::size_t length) {
  // Columns count from 1; substr cuts a piece that runs past the row's end.
  return screen.rowText(row).substr(column - 1, length);
}

}  // namespace subforge::testing

// SPDX-License-Identifier: MIT
#include "support/screen_rows.h"

#include <iterator>

#include "forward/detail_levels.h"

namespace subforge::testing {

// Reads rows back from a screen in the form the tests compare, and derives the detail menu's
// expected texts and first refused key from the program's own table, so they follow changes to it.
std::string trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string trimmedRow(const Screen& screen, int row) {
  return trimmed(screen.rowText(row));
}

std::string rowPiece(const Screen& screen, int row, int column, std::size_t length) {
  // Columns count from 1 and substr from 0, so column 1 becomes offset 0.
  return screen.rowText(row).substr(column - 1, length);
}

std::vector<PlacedText> detailMenuTexts() {
  std::vector<PlacedText> texts{{7, 20, "Do you want individual state files to display"}};
  int row = 10;
  for (const DetailLevel& level : kDetailLevels) {
    texts.push_back({row, 20, level.menuLine});
    // Levels stand on every second row: 10, 12 and so on.
    row += 2;
  }
  texts.push_back({20, 35, "Your Choice "});
  return texts;
}

std::string keyPastTheLastLevel() {
  return std::string(1, static_cast<char>(std::end(kDetailLevels)[-1].key[0] + 1));
}

}  // namespace subforge::testing

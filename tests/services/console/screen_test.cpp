// SPDX-License-Identifier: MIT
#include "services/console/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "support/screen_rows.h"

namespace subforge {
namespace {

using testing::trimmedRow;

// Checks the model of a text screen: where text lands, how the cursor moves and when rows scroll.
// Rows and columns count from 1, and in the default size of 25 by 80 the bottom row lies outside
// the scrolling text area. The tests place the cursor, write, then read back cells, rows or the
// cursor. Filling the last column only marks the row as full; the next character or line end makes
// the move.
TEST(ScreenTest, ClearBlanksEveryRowAndHomesTheCursor) {
  Screen screen;
  screen.place(25, 1);
  screen.write("bottom", false);
  screen.place(10, 70);
  screen.write("1234567890X");
  screen.clear();
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(trimmedRow(screen, row), "") << row;
  EXPECT_EQ(screen.cursorRow(), 1);
  EXPECT_EQ(screen.cursorColumn(), 1);
  EXPECT_FALSE(screen.rowFull());
}

struct FitCase {
  const char* name;
  int row, column;
  std::size_t length;
  int firstRow, firstColumn;  // where the text's first character lands
  int endRow, endColumn;      // cursor after the text and a line end
};

class ScreenFitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(ScreenFitTest, TextStartsWhereItFitsAndLineEndMovesOnce) {
  const FitCase& c = GetParam();
  Screen screen;
  screen.place(c.row, c.column);
  std::string text;
  for (std::size_t i = 0; i < c.length; ++i) text += static_cast<char>('A' + i % 26);
  screen.write(text);
  screen.lineEnd();
  if (c.length > 0) {
    EXPECT_EQ(screen.cell(c.firstRow, c.firstColumn), 'A');
  }
  EXPECT_EQ(screen.cursorRow(), c.endRow);
  EXPECT_EQ(screen.cursorColumn(), c.endColumn);
}

// From column 20, 61 characters end at 20 + 61 - 1 = 80 and stay on row 4; with 62 the whole text
// starts on row 5. A hundred characters fit on no row, so they wrap after column 80. Exactly 80
// fill the row, and the line end after them moves down one row, not two.
INSTANTIATE_TEST_SUITE_P(
    WritingRules, ScreenFitTest,
    ::testing::Values(FitCase{"fills_row_to_80", 4, 20, 61, 4, 20, 5, 1},
                      FitCase{"one_too_many_starts_next_row", 4, 20, 62, 5, 1, 6, 1},
                      FitCase{"hundred_wraps_from_column_1", 10, 1, 100, 10, 1, 12, 1},
                      FitCase{"exactly_80_takes_one_row", 3, 1, 80, 3, 1, 4, 1},
                      FitCase{"empty_text_fits_anywhere", 7, 80, 0, 7, 80, 8, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScreenTest, DataLineNumberLeavesCursorOnNextRow) {
  Screen screen;
  screen.place(14, 20);
  screen.write("Data Line Number  :");
  screen.write(" 1 ");
  screen.lineEnd();
  // Column 20 is index 19; the label's 19 characters and the number's 3 make 22.
  EXPECT_EQ(screen.rowText(14).substr(19, 22), "Data Line Number  : 1 ");
  EXPECT_EQ(screen.cursorRow(), 15);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST(ScreenTest, RowFullMarkDefersTheWrapToTheNextCharacter) {
  Screen screen;
  screen.place(5, 79);
  screen.write("xy", false);
  EXPECT_TRUE(screen.rowFull());
  EXPECT_EQ(screen.cursorRow(), 5);
  EXPECT_EQ(screen.cursorColumn(), 80);
  screen.write("z", false);
  EXPECT_EQ(screen.cell(6, 1), 'z');
  EXPECT_EQ(screen.cursorColumn(), 2);
  // Placing the cursor clears the mark.
  screen.place(7, 80);
  screen.write("q", false);
  EXPECT_TRUE(screen.rowFull());
  screen.place(7, 80);
  EXPECT_FALSE(screen.rowFull());
}

TEST(ScreenTest, LineEndOnLastTextRowScrollsOnlyTheTextArea) {
  Screen screen;
  screen.place(1, 1);
  screen.write("first");
  screen.place(2, 1);
  screen.write("second");
  screen.place(25, 1);
  screen.write("status", false);
  screen.place(24, 1);
  screen.write("last");
  // Rows 1 to 24 move up by one, so "first" is lost and "last" goes from row 24 to 23.
  screen.lineEnd();
  EXPECT_EQ(trimmedRow(screen, 1), "second");
  EXPECT_EQ(trimmedRow(screen, 23), "last");
  EXPECT_EQ(trimmedRow(screen, 24), "");
  EXPECT_EQ(trimmedRow(screen, 25), "status");
  EXPECT_EQ(screen.cursorRow(), 24);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST(ScreenTest, LineEndOnBottomRowScrollsAndGoesToRow24) {
  Screen screen;
  screen.place(3, 1);
  screen.write("three");
  screen.place(25, 10);
  screen.lineEnd();
  EXPECT_EQ(trimmedRow(screen, 2), "three");
  EXPECT_EQ(screen.cursorRow(), 24);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST(ScreenTest, WrapPastTheLastTextRowScrolls) {
  Screen screen;
  screen.place(24, 75);
  // With false the text starts at the cursor although it does not fit: columns 75 to 80 take
  // abcdef, that row scrolls up to 23, and ghij starts the new row 24.
  screen.write("abcdefghij", false);
  EXPECT_EQ(trimmedRow(screen, 23).substr(74), "abcdef");
  EXPECT_EQ(trimmedRow(screen, 24), "ghij");
}

TEST(ScreenTest, OtherSizesUseTheirOwnWidthAndTextArea) {
  Screen screen(30, 100);
  EXPECT_EQ(screen.textRows(), 29);
  screen.place(29, 96);
  // Columns 96 to 100 take five characters. The sixth needs a row below 29, the last text row, so
  // the five scroll up to row 28.
  screen.write("123456", false);
  EXPECT_EQ(screen.rowText(28).substr(95), "12345");
  EXPECT_EQ(trimmedRow(screen, 29), "6");
}

}  // namespace
}  // namespace subforge

// SPDX-License-Identifier: MIT
// The text screen as pure state: cells, the cursor with its row-full mark,
// and the writing rules (fit rule, wrap after the last column, scrolling of
// the text area only). It knows nothing of terminals; the terminal device
// renders it.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace subforge {

class Screen {
 public:
  static constexpr int kDefaultRows = 25;
  static constexpr int kDefaultColumns = 80;

  // All cells blank, cursor at row 1, column 1.
  explicit Screen(int rows = kDefaultRows, int columns = kDefaultColumns);

  int rows() const noexcept { return rows_; }
  int columns() const noexcept { return columns_; }
  // The text area is every row but the last.
  int textRows() const noexcept { return rows_ - 1; }

  // Every cell blank, cursor to row 1, column 1, row-full mark cleared.
  void clear();
  // Moves the cursor (1-based) and clears the row-full mark. The caller has
  // checked the position; out-of-range positions are clamped.
  void place(int row, int column) noexcept {
    row_ = std::clamp(row, 1, rows_);
    column_ = std::clamp(column, 1, columns_);
    rowFull_ = false;
  }
  // Writes a text at the cursor: with `fit`, a text longer than the columns
  // left on the row, begun elsewhere than column 1, starts on a new row.
  void write(std::string_view text, bool fit = true);
  // A line end: column 1 of the next row, scrolling rows 1 to 24 on the
  // last text row or on the bottom row; moves once after a full row.
  void lineEnd();

  int cursorRow() const noexcept { return row_; }
  int cursorColumn() const noexcept { return column_; }
  bool rowFull() const noexcept { return rowFull_; }

  // The byte in a cell (1-based).
  unsigned char cell(int row, int column) const;
  // The bytes of a whole row, `columns()` long.
  std::string rowText(int row) const;

 private:
  void scrollTextArea();

  int rows_;
  int columns_;
  int row_ = 1;
  int column_ = 1;
  bool rowFull_ = false;
  std::vector<unsigned char> cells_;
};

}  // namespace subforge

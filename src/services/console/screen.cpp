// SPDX-License-Identifier: MIT
#include "services/console/screen.h"

#include <algorithm>
#include <cstring>

namespace subforge {

namespace {
constexpr unsigned char kBlank = ' ';
}

Screen::Screen(int rows, int columns)
    : rows_(std::max(rows, 2)),
      columns_(std::max(columns, 1)),
      cells_(static_cast<std::size_t>(rows_) * columns_, kBlank) {}

void Screen::clear() {
  std::fill(cells_.begin(), cells_.end(), kBlank);
  row_ = 1;
  column_ = 1;
  rowFull_ = false;
}

void Screen::write(std::string_view text, bool fit) {
  const std::size_t room = static_cast<std::size_t>(columns_ - column_ + 1);
  if (!rowFull_ && !text.empty() && text.size() < room) {
    // The text fits before the last column, as every text of the progress
    // screen does: neither the fit rule nor a wrap applies.
    std::memcpy(cells_.data() + static_cast<std::size_t>(row_ - 1) * columns_ + (column_ - 1),
                text.data(), text.size());
    column_ += static_cast<int>(text.size());
    return;
  }
  if (fit && column_ != 1) {
    // A row-full cursor has no columns left.
    const int left = rowFull_ ? 0 : columns_ - column_ + 1;
    if (static_cast<long>(text.size()) > left) lineEnd();
  }
  // Whole runs that fit on the cursor's row are copied at once; the progress
  // screen rewrites its rows for every station record.
  while (!text.empty()) {
    if (rowFull_) lineEnd();
    const std::size_t room = static_cast<std::size_t>(columns_ - column_ + 1);
    const std::size_t run = std::min(room, text.size());
    std::memcpy(cells_.data() + static_cast<std::size_t>(row_ - 1) * columns_ + (column_ - 1),
                text.data(), run);
    text.remove_prefix(run);
    if (run == room) {
      column_ = columns_;
      rowFull_ = true;
    } else {
      column_ += static_cast<int>(run);
    }
  }
}

void Screen::lineEnd() {
  rowFull_ = false;
  column_ = 1;
  if (row_ >= textRows()) {
    scrollTextArea();
    row_ = textRows();
  } else {
    ++row_;
  }
}

void Screen::scrollTextArea() {
  const std::size_t width = columns_;
  const std::size_t area = static_cast<std::size_t>(textRows()) * width;
  std::move(cells_.begin() + width, cells_.begin() + area, cells_.begin());
  std::fill(cells_.begin() + (area - width), cells_.begin() + area, kBlank);
}

unsigned char Screen::cell(int row, int column) const {
  return cells_[static_cast<std::size_t>(row - 1) * columns_ + (column - 1)];
}

std::string Screen::rowText(int row) const {
  const auto begin = cells_.begin() + static_cast<std::ptrdiff_t>(row - 1) * columns_;
  return std::string(begin, begin + columns_);
}

}  // namespace subforge

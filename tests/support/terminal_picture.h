// SPDX-License-Identifier: MIT
// A tiny terminal for tests: it understands exactly the sequences the screen
// renderer may send (absolute cursor moves, erase display and line, default
// attributes, cursor visibility and shape, the modes of the cursor keys and
// the keypad, text, the bell) and rebuilds the
// picture from them. Everything else is recorded as a fault, and so is text
// that would wrap past the last column or scroll the terminal, which the
// renderer must never rely on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace subforge {
class Screen;
}

namespace subforge::testing {

class TerminalPicture {
 public:
  // A terminal of this size whose every cell shows `fill` at first, so that
  // a picture that was never drawn does not look blank. With `utf8`, a
  // multi-byte character takes one cell; otherwise each byte does.
  TerminalPicture(int rows, int columns, bool utf8 = true, std::string fill = "#");

  // The window was resized: every cell shows `fill` again (what a terminal
  // keeps is not to be relied on), the cursor is kept inside; its
  // visibility and shape stay as they were.
  void resize(int rows, int columns, std::string fill = "#");

  // Bytes may arrive in pieces; a sequence split between pieces is joined.
  void feed(std::string_view bytes);

  // What a cell shows: its bytes as sent.
  const std::string& cell(int row, int column) const;
  int cursorRow() const { return row_; }
  int cursorColumn() const { return column_; }
  bool cursorVisible() const { return visible_; }
  // The parameter of the last cursor-shape sequence: "4 q" style for xterm
  // (e.g. "4"), "?2" style for the Linux console (e.g. "?2"); empty if none.
  const std::string& cursorShape() const { return shape_; }
  int bells() const { return bells_; }
  // The cursor keys (ESC [ ? 1 h / l) and the keypad (ESC = / >) are in
  // application mode; both start in normal mode.
  bool cursorKeysApplication() const { return cursorKeysApplication_; }
  bool keypadApplication() const { return keypadApplication_; }
  int erases() const { return erases_; }
  int attributeResets() const { return attributeResets_; }
  const std::vector<std::string>& faults() const { return faults_; }

  // Compares every cell of the terminal that the screen covers with what
  // `glyph` says the screen's byte looks like; describes up to a few
  // differences, or returns the empty text when the picture matches.
  template <typename Glyph>
  std::string differences(const Screen& screen, Glyph glyph) const;

 private:
  void print(std::string glyph);
  void sequence(const std::string& body);
  std::string& at(int row, int column);

  int rows_;
  int columns_;
  bool utf8_;
  std::vector<std::string> cells_;
  int row_ = 1;
  int column_ = 1;
  bool pendingWrap_ = false;
  bool visible_ = true;
  std::string shape_;
  int bells_ = 0;
  bool cursorKeysApplication_ = false;
  bool keypadApplication_ = false;
  int erases_ = 0;
  int attributeResets_ = 0;
  // Out of line: GCC 12 warns of a string copy that overreads (a false
  // alarm) where the fault texts are built inline in feed().
  [[gnu::noinline]] void fault(std::string what);
  std::vector<std::string> faults_;

  std::string escape_;  // an escape sequence being read, from its ESC
  std::string utf8Partial_;
};

}  // namespace subforge::testing

#include "services/console/screen.h"

namespace subforge::testing {

template <typename Glyph>
std::string TerminalPicture::differences(const Screen& screen, Glyph glyph) const {
  std::string report;
  int shown = 0;
  for (int row = 1; row <= rows_ && row <= screen.rows(); ++row) {
    for (int column = 1; column <= columns_ && column <= screen.columns(); ++column) {
      const std::string expected(glyph(screen.cell(row, column)));
      const std::string& actual = cells_[(row - 1) * columns_ + (column - 1)];
      if (actual == expected) continue;
      if (shown++ < 5) {
        report += "row " + std::to_string(row) + " column " + std::to_string(column) +
                  ": shows \"" + actual + "\", screen has \"" + expected + "\"\n";
      }
    }
  }
  if (shown > 5) report += std::to_string(shown - 5) + " more\n";
  return report;
}

}  // namespace subforge::testing

// SPDX-License-Identifier: MIT
// Turns the screen model into the bytes that bring a terminal up to date.
// Pure: it keeps the picture it last sent and, for each new frame, emits only
// the cells that changed (placed with absolute cursor moves), a full repaint
// when the terminal's content is unknown, and the cursor's visibility and
// shape when they change. It never writes to a file descriptor itself.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "services/console/console_device.h"
#include "services/console/screen.h"

namespace subforge {

class ScreenRenderer {
 public:
  struct Options {
    // The terminal takes UTF-8: cells are sent as the code page's glyphs.
    // Otherwise printable bytes go out as they are and control bytes as '?'.
    bool utf8 = true;
    // The Linux console: its own cursor-shape sequences instead of xterm's.
    bool linuxConsole = false;
    // The cursor keys go to application mode with the keypad. Not on the
    // PuTTY family, which then swaps its plain and Ctrl arrows.
    bool applicationCursorKeys = true;
  };

  explicit ScreenRenderer(Options options, int terminalRows = Screen::kDefaultRows,
                          int terminalColumns = Screen::kDefaultColumns);

  // The terminal now has this size; its content is unknown, so the next
  // frame repaints everything. Cells outside the terminal are not drawn.
  void resize(int terminalRows, int terminalColumns);
  // Nothing is known of the terminal any more (something else wrote to
  // it, or a shell had it): the next frame repaints every cell and sends
  // the attributes, the keypad mode, the cursor's shape and its visibility
  // again.
  void invalidate() noexcept;

  // Appends to `out` what brings the terminal from the last frame to
  // `screen` with the cursor in `shape` at the screen's cursor position.
  // Appends nothing when nothing changed. The first frame (and the first
  // after invalidate()) also sets default attributes and puts the cursor
  // keys and the keypad in application mode.
  void render(const Screen& screen, CursorShape shape, std::string& out);
  // Appends a full repaint of the last frame (after a resize).
  void repaint(std::string& out);
  // Appends what hands the terminal back: the cursor at the last frame's
  // cursor position, shown, in the terminal's default shape, default
  // attributes, the keypad in normal mode. With `atBottom` the cursor goes instead to column 1 of
  // row 25, or of the terminal's last row when it has fewer, and that row is blanked, so that what
  // the shell writes next starts on a line of its own.
  void finish(std::string& out, bool atBottom = false);

  // The bytes that show the cursor in its default shape with default
  // attributes and put the keypad back in normal mode; the same for every terminal state, so an
  // emergency restore can send them without knowing what was drawn.
  static std::string resetSequence(bool linuxConsole);

  // The bytes a cell's code-page byte is sent as.
  std::string_view glyph(unsigned char byte) const { return glyphs_[byte]; }

 private:
  // Where the terminal's cursor stands; row 0 when not known (after the
  // last column was written the terminal waits to wrap, so only an
  // absolute move is safe).
  struct Position {
    int row = 0;
    int column = 0;
  };

  // Draws, row by row, the runs of cells for which `wanted(row, column)`
  // holds, clipped to the terminal.
  template <typename Wanted>
  void drawRuns(const Screen& screen, Position& at, std::string& out, Wanted wanted) const;
  void drawChanges(const Screen& screen, Position& at, std::string& out) const;
  void drawAll(const Screen& screen, Position& at, std::string& out) const;
  // Writes the cells `first`..`last` of `row`, moving there first.
  void drawRun(const Screen& screen, int row, int first, int last, Position& at,
               std::string& out) const;
  void applyCursor(const Screen& screen, CursorShape shape, std::string& out);
  void moveTo(int row, int column, std::string& out);
  void setShape(CursorShape shape, std::string& out);
  bool sameSize(const Screen& screen) const;

  Options options_;
  std::array<std::string, 256> glyphs_;
  int terminalRows_;
  int terminalColumns_;

  Screen image_;  // the last frame sent
  bool haveImage_ = false;
  // The terminal shows image_; otherwise the next frame repaints.
  bool known_ = false;
  CursorShape lastShape_ = CursorShape::Hidden;
  bool modesSent_ = false;  // default attributes and the keypad mode
  Position at_;
  // -1: not known yet; otherwise 0 hidden, 1 shown.
  int visible_ = -1;
  // The shape last set; Hidden stands for "not set yet".
  CursorShape shape_ = CursorShape::Hidden;
};

}  // namespace subforge

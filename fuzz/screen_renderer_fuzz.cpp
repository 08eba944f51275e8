// SPDX-License-Identifier: MIT
// Runs arbitrary screen operations (writes of any bytes, cursor moves,
// clears, line ends, cursor shapes, resizes of the terminal, foreign output,
// repaints) through the screen renderer and reads what it sent back with
// the tests' terminal picture: after every frame the terminal shows exactly
// the screen model (what fits of it, the rest of a larger terminal blank),
// the cursor where the model has it, and nothing the picture does not know.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/console/screen.h"
#include "services/terminal/screen_renderer.h"
#include "support/terminal_picture.h"

namespace {

using subforge::CursorShape;
using subforge::Screen;
using subforge::ScreenRenderer;
using subforge::testing::TerminalPicture;

void check(bool condition) {
  if (!condition) std::abort();
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::uint8_t next() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string bytes(std::size_t count) {
    std::string out;
    while (count-- > 0 && !empty()) out += static_cast<char>(next());
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

struct Terminal {
  int rows;
  int columns;
};

Terminal terminalSize(Input& in) {
  // Mostly around 80 by 25, sometimes much smaller or larger.
  return {in.next() % 40 + 1, in.next() % 130 + 1};
}

// What the picture must show after a frame of `screen` with `shape`.
void checkPicture(const TerminalPicture& picture, const ScreenRenderer& renderer,
                  const Screen& screen, CursorShape shape, Terminal size) {
  check(picture.faults().empty());
  check(picture.differences(screen, [&](unsigned char b) { return renderer.glyph(b); }).empty());
  for (int row = 1; row <= size.rows; ++row)
    for (int column = screen.columns() + 1; column <= size.columns; ++column)
      check(picture.cell(row, column) == " ");
  for (int row = screen.rows() + 1; row <= size.rows; ++row)
    for (int column = 1; column <= std::min(size.columns, screen.columns()); ++column)
      check(picture.cell(row, column) == " ");
  check(picture.cursorVisible() == (shape != CursorShape::Hidden));
  if (shape == CursorShape::Hidden) return;
  check(picture.cursorRow() == std::min(screen.cursorRow(), size.rows));
  check(picture.cursorColumn() == std::min(screen.cursorColumn(), size.columns));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t options = in.next();
  const bool utf8 = (options & 1) == 0;
  ScreenRenderer renderer(ScreenRenderer::Options{utf8, (options & 2) != 0});
  Terminal terminal{25, 80};
  TerminalPicture picture(terminal.rows, terminal.columns, utf8);
  renderer.resize(terminal.rows, terminal.columns);

  Screen screen;
  Screen shown;  // the last frame rendered
  CursorShape shownShape = CursorShape::Hidden;
  bool haveShown = false;
  bool current = false;  // the terminal shows `shown`, as far as the renderer knows
  std::string out;
  auto take = [&] {
    picture.feed(out);
    out.clear();
  };

  while (!in.empty()) {
    switch (in.next() % 9) {
      case 0:
        screen.clear();
        break;
      case 1: {
        const int row = in.next() % 25 + 1;
        screen.place(row, in.next() % 80 + 1);
        break;
      }
      case 2: {
        const std::uint8_t length = in.next();
        screen.write(in.bytes(length % 120), (length & 0x80) != 0);
        break;
      }
      case 3:
        screen.lineEnd();
        break;
      case 4: {
        shownShape = static_cast<CursorShape>(in.next() % 3);
        renderer.render(screen, shownShape, out);
        take();
        shown = screen;
        haveShown = current = true;
        checkPicture(picture, renderer, shown, shownShape, terminal);
        break;
      }
      case 5:
        // A new size: the terminal's content is lost with it.
        terminal = terminalSize(in);
        renderer.resize(terminal.rows, terminal.columns);
        picture.resize(terminal.rows, terminal.columns);
        current = false;
        break;
      case 6: {
        // Something else wrote to the terminal (a few letters at the top).
        std::string foreign = "\x1b[1;1H";
        const int letters = std::min(in.next() % 8, terminal.columns - 1);
        for (int i = 0; i < letters; ++i) foreign += static_cast<char>('a' + in.next() % 26);
        picture.feed(foreign);
        renderer.invalidate();
        current = false;
        break;
      }
      case 7:
        renderer.repaint(out);
        take();
        if (!haveShown) break;
        current = true;
        checkPicture(picture, renderer, shown, shownShape, terminal);
        break;
      case 8:
        // The frame on the terminal again sends nothing.
        if (!current) break;
        renderer.render(shown, shownShape, out);
        check(out.empty());
        break;
    }
  }
  renderer.render(screen, CursorShape::Underline, out);
  take();
  checkPicture(picture, renderer, screen, CursorShape::Underline, terminal);
  renderer.finish(out, (options & 4) != 0);
  take();
  check(picture.faults().empty());
  check(picture.cursorVisible());
  return 0;
}

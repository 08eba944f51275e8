// SPDX-License-Identifier: MIT
#include "services/terminal/screen_renderer.h"

#include <gtest/gtest.h>

#include <string>

#include "services/console/screen.h"
#include "services/terminal/code_page.h"
#include "support/terminal_picture.h"

namespace subforge {
namespace {

using testing::TerminalPicture;

// Expected glyph of a cell byte on a UTF-8 terminal, taken straight from the code page table and
// not from the renderer, so a wrong mapping in the renderer shows up as a difference. Tests that
// also run without UTF-8 ask the renderer for its glyph instead.
auto utf8Glyph = [](unsigned char byte) { return code_page::glyphUtf8(byte); };

// Renders one frame and feeds it to the picture; returns the bytes sent.
std::string frame(ScreenRenderer& renderer, TerminalPicture& picture, const Screen& screen,
                  CursorShape shape = CursorShape::Hidden) {
  // A fresh string for every frame, so the returned bytes belong to this frame alone and can be
  // compared exactly.
  std::string out;
  renderer.render(screen, shape, out);
  picture.feed(out);
  return out;
}

// Joins the faults into one text, one per line, so that comparing it with "" prints them all when
// a test fails.
std::string faultsOf(const TerminalPicture& picture) {
  std::string all;
  for (const auto& fault : picture.faults()) all += fault + "\n";
  return all;
}

Screen sampleScreen() {
  Screen screen;
  screen.place(1, 1);
  screen.write("Top left", false);
  screen.place(4, 20);
  screen.write("Forward sub-file generation", false);
  screen.place(12, 75);
  screen.write("edge!", false);  // ends in the last column
  screen.place(25, 71);
  screen.write("bottom end", false);  // fills the bottom-right cell
  return screen;
}

TEST(ScreenRendererTest, FirstFrameRepaintsAnUnknownTerminal) {
  ScreenRenderer renderer({.utf8 = true});
  TerminalPicture picture(25, 80);
  const std::string out = frame(renderer, picture, sampleScreen());

  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(out.rfind("\x1b[0m", 0), 0u) << "default attributes come first";
  EXPECT_EQ(picture.attributeResets(), 1);
  EXPECT_EQ(picture.erases(), 1);
  // The four texts have 8 + 27 + 5 + 10 = 50 characters, which leaves about 70 bytes for the
  // escape sequences. Sending all 25 x 80 = 2000 cells would go far beyond the limit.
  EXPECT_LT(out.size(), 120u) << "only the cells that are not blank are drawn";
  EXPECT_EQ(picture.differences(sampleScreen(), utf8Glyph), "");
  EXPECT_EQ(faultsOf(picture), "");
  EXPECT_FALSE(picture.cursorVisible());
}

// Each shape gets its own renderer and picture, so nothing set for one shape can hide output for
// the next. With a shown cursor the empty result also means that it is neither hidden, moved nor
// shown again.
TEST(ScreenRendererTest, UnchangedFrameSendsNothing) {
  for (CursorShape shape : {CursorShape::Hidden, CursorShape::Underline, CursorShape::HalfBlock}) {
    ScreenRenderer renderer({});
    TerminalPicture picture(25, 80);
    frame(renderer, picture, sampleScreen(), shape);
    EXPECT_EQ(frame(renderer, picture, sampleScreen(), shape), "") << static_cast<int>(shape);
  }
}

TEST(ScreenRendererTest, OneChangedCellSendsOnlyThatCell) {
  ScreenRenderer renderer({});
  TerminalPicture picture(25, 80);
  Screen screen = sampleScreen();
  frame(renderer, picture, screen);

  screen.place(14, 33);
  screen.write("X", false);
  const std::string out = frame(renderer, picture, screen);
  // One move to row 14, column 33, then the character. The cursor was hidden in the first frame
  // and stays so, hence no hide or show sequence around it.
  EXPECT_EQ(out, "\x1b[14;33HX");
  // The picture counts over both frames, so the single reset is the one from the first frame.
  EXPECT_EQ(picture.attributeResets(), 1) << "attributes are reset only once";
  EXPECT_EQ(picture.differences(screen, utf8Glyph), "");
}

TEST(ScreenRendererTest, ChangesNearEachOtherGoOutAsOneRun) {
  ScreenRenderer renderer({});
  TerminalPicture picture(25, 80);
  Screen screen;
  screen.place(5, 1);
  screen.write("abcdefghijklmnopqrstuvwxyz", false);
  frame(renderer, picture, screen);

  screen.place(5, 2);
  screen.write("B", false);
  screen.place(5, 5);
  screen.write("E", false);  // two unchanged cells between: cheaper to rewrite
  screen.place(5, 25);
  screen.write("Y", false);  // far away: a move of its own
  const std::string out = frame(renderer, picture, screen);
  // Between B in column 2 and E in column 5 lie c and d: two bytes to rewrite against six for the
  // move ESC [5;5H. From E to Y in column 25 there are 19 unchanged cells against a move of seven
  // bytes, so there the move wins.
  EXPECT_EQ(out, "\x1b[5;2HBcdE\x1b[5;25HY");
  EXPECT_EQ(picture.differences(screen, utf8Glyph), "");
}

// A deterministic stream of edits as the program makes them: texts written
// anywhere (the last column and the bottom-right cell included), clears,
// scrolls of the text area. After every frame the picture must equal the
// screen, built only from what was sent.
TEST(ScreenRendererTest, PictureFollowsTheScreenThroughManyFrames) {
  for (bool utf8 : {true, false}) {
    // Renderer, picture and screen live through all 300 steps: every frame is built on what the
    // earlier ones left, so a cell missed once stays wrong and is found.
    ScreenRenderer renderer({.utf8 = utf8});
    TerminalPicture picture(25, 80, utf8);
    Screen screen;
    unsigned seed = 12345;
    // A linear congruential generator with a fixed start. The unsigned product wraps around by
    // definition, and the upper bits are used because the low bits of such a generator repeat
    // after short periods. The range must not be 0.
    auto next = [&seed](unsigned range) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % range;
    };
    for (int step = 0; step < 300; ++step) {
      // Out of 20 values, 0 clears the screen, 1 to 3 scroll and the other 16 write a text.
      const unsigned kind = next(20);
      if (kind == 0) {
        screen.clear();
      } else if (kind < 4) {
        screen.place(24, 1);
        screen.lineEnd();  // scrolls rows 1 to 24
      } else {
        screen.place(static_cast<int>(next(25)) + 1, static_cast<int>(next(80)) + 1);
        std::string text;
        const unsigned length = next(30) + 1;
        // Any byte value may occur, control bytes included, and a text of up to 30 bytes may start
        // in column 80, so the right edge is met often.
        for (unsigned i = 0; i < length; ++i) text += static_cast<char>(next(256));
        screen.write(text, next(2) == 0);
      }
      const CursorShape shape = static_cast<CursorShape>(next(3));
      frame(renderer, picture, screen, shape);
      // What a byte looks like depends on the utf8 option, so the expected glyph comes from this
      // renderer.
      auto glyph = [&renderer](unsigned char byte) { return renderer.glyph(byte); };
      // ASSERT ends the test at the first bad frame, since the frames after it would mostly repeat
      // the same difference.
      ASSERT_EQ(picture.differences(screen, glyph), "") << "utf8 " << utf8 << " step " << step;
      ASSERT_EQ(faultsOf(picture), "") << "utf8 " << utf8 << " step " << step;
      ASSERT_EQ(picture.cursorVisible(), shape != CursorShape::Hidden);
      // The position matters only while the cursor can be seen; a hidden one may stay wherever
      // drawing left it.
      if (shape != CursorShape::Hidden) {
        ASSERT_EQ(picture.cursorRow(), screen.cursorRow()) << step;
        ASSERT_EQ(picture.cursorColumn(), screen.cursorColumn()) << step;
      }
    }
  }
}

TEST(ScreenRendererTest, NoControlByteReachesTheTerminal) {
  Screen screen;
  for (int byte = 0; byte < 256; ++byte) {
    // Gives every byte value a cell of its own, 64 to a row: byte 200 goes to row 4, column 9, and
    // byte 255 to row 4, column 64.
    screen.place(byte / 64 + 1, byte % 64 + 1);
    screen.write(std::string(1, static_cast<char>(byte)), false);
  }
  for (bool utf8 : {true, false}) {
    ScreenRenderer renderer({.utf8 = utf8});
    std::string out;
    renderer.render(screen, CursorShape::Hidden, out);
    for (unsigned char b : out) {
      // ESC is let through because the renderer's own sequences begin with it.
      EXPECT_TRUE(b >= 32 || b == 0x1B) << "utf8 " << utf8 << " byte " << int(b);
      EXPECT_NE(b, 127) << "utf8 " << utf8;
      // 8-bit controls; in UTF-8 they occur only as continuation bytes.
      if (!utf8) {
        EXPECT_FALSE(b >= 128 && b < 160) << "byte " << int(b);
      }
    }
    TerminalPicture picture(25, 80, utf8);
    picture.feed(out);
    EXPECT_EQ(faultsOf(picture), "");
    if (utf8) {
      EXPECT_EQ(picture.differences(screen, utf8Glyph), "");
    } else {
      // A single-byte terminal gets the printable bytes as they are.
      for (int byte : {32, 65, 126, 160, 200, 254}) {
        EXPECT_EQ(picture.cell(byte / 64 + 1, byte % 64 + 1), std::string(1, char(byte))) << byte;
      }
    }
  }
}

// The Linux console takes the cursor shape as ESC [ ? n c, the other terminals as ESC [ n space q,
// so the expected bytes depend on both the terminal and the shape.
struct ShapeCase {
  bool linuxConsole;
  CursorShape shape;
  const char* sequence;  // the shape sequence expected in the frame
};

class ScreenRendererShapeTest : public ::testing::TestWithParam<ShapeCase> {};

// The four frames share one renderer and their order matters. The first uses up the initial
// repaint, so the later ones contain nothing but cursor sequences and can be compared whole.
TEST_P(ScreenRendererShapeTest, ShapeIsSentOnlyWhenItChanges) {
  const ShapeCase& c = GetParam();
  ScreenRenderer renderer({.linuxConsole = c.linuxConsole});
  Screen screen;
  screen.place(7, 12);
  std::string first;
  renderer.render(screen, CursorShape::Hidden, first);

  std::string shown;
  renderer.render(screen, c.shape, shown);
  // Shape and position are sent before the cursor is shown, so it never appears in the old shape
  // or at the old place.
  EXPECT_EQ(shown, std::string(c.sequence) + "\x1b[7;12H\x1b[?25h");

  std::string hidden;
  renderer.render(screen, CursorShape::Hidden, hidden);
  EXPECT_EQ(hidden, "\x1b[?25l");
  std::string again;
  renderer.render(screen, c.shape, again);
  // Hiding changed neither shape nor position, so showing the cursor again takes this one
  // sequence.
  EXPECT_EQ(again, "\x1b[?25h") << "the shape is still set";
}

INSTANTIATE_TEST_SUITE_P(Terminals, ScreenRendererShapeTest,
                         ::testing::Values(ShapeCase{false, CursorShape::Underline, "\x1b[4 q"},
                                           ShapeCase{false, CursorShape::HalfBlock, "\x1b[2 q"},
                                           ShapeCase{true, CursorShape::Underline, "\x1b[?2c"},
                                           ShapeCase{true, CursorShape::HalfBlock, "\x1b[?4c"}));

TEST(ScreenRendererTest, ShownCursorIsHiddenWhileCellsAreDrawn) {
  ScreenRenderer renderer({});
  Screen screen;
  std::string out;
  renderer.render(screen, CursorShape::Underline, out);
  screen.place(3, 3);
  screen.write("ab", false);
  // Drops the bytes of the first frame, so the comparison below sees the second alone.
  out.clear();
  renderer.render(screen, CursorShape::Underline, out);
  // After "ab" the terminal's cursor already stands in column 5, where the screen's cursor is too,
  // so no move comes before it is shown again.
  EXPECT_EQ(out, "\x1b[?25l\x1b[3;3Hab\x1b[?25h");
}

TEST(ScreenRendererTest, SmallerTerminalGetsAClippedRepaint) {
  ScreenRenderer renderer({});
  const Screen screen = sampleScreen();
  TerminalPicture before(25, 80);
  frame(renderer, before, screen);

  // The renderer has already drawn this screen at full size. After the resize it must not rely on
  // that: the new picture starts empty, and the single erase counted below shows a full repaint.
  // Of the text starting at row 4, column 20, only "Forward sub" fits into 30 columns.
  renderer.resize(10, 30);
  TerminalPicture picture(10, 30);
  Screen moved = screen;
  moved.place(15, 3);
  moved.write("below the terminal", false);
  moved.place(20, 60);  // the cursor lies outside the smaller terminal
  frame(renderer, picture, moved, CursorShape::Underline);
  EXPECT_EQ(picture.erases(), 1);
  EXPECT_EQ(picture.differences(moved, utf8Glyph), "");
  EXPECT_EQ(faultsOf(picture), "");
  // Row and column are each limited to the terminal's size: 20 becomes 10 and 60 becomes 30.
  EXPECT_EQ(picture.cursorRow(), 10);
  EXPECT_EQ(picture.cursorColumn(), 30);
}

TEST(ScreenRendererTest, RepaintRedrawsTheLastFrame) {
  ScreenRenderer renderer({});
  TerminalPicture first(25, 80);
  frame(renderer, first, sampleScreen());

  TerminalPicture fresh(25, 80);  // the terminal forgot what it showed
  std::string out;
  // No screen is passed in, so the renderer must draw from its own record of the last frame.
  renderer.repaint(out);
  fresh.feed(out);
  EXPECT_EQ(fresh.differences(sampleScreen(), utf8Glyph), "");
  EXPECT_EQ(faultsOf(fresh), "");
}

TEST(ScreenRendererTest, FinishShowsTheCursorInItsDefaultShapeAtTheScreenCursor) {
  for (bool linuxConsole : {false, true}) {
    ScreenRenderer renderer({.linuxConsole = linuxConsole});
    TerminalPicture picture(25, 80);
    Screen screen;
    screen.place(13, 10);
    // Leaves a shape other than the default set and the cursor at row 13, column 10. The hidden
    // frame after it makes finish both show the cursor and restore the shape.
    frame(renderer, picture, screen, CursorShape::HalfBlock);
    frame(renderer, picture, screen, CursorShape::Hidden);
    std::string out;
    renderer.finish(out);
    picture.feed(out);
    EXPECT_EQ(faultsOf(picture), "");
    EXPECT_TRUE(picture.cursorVisible());
    EXPECT_EQ(picture.cursorShape(), linuxConsole ? "?0" : "0");
    EXPECT_EQ(picture.cursorRow(), 13);
    EXPECT_EQ(picture.cursorColumn(), 10);
    EXPECT_EQ(out, ScreenRenderer::resetSequence(linuxConsole))
        << "the cursor already stood there, so no move is needed";
  }
}

}  // namespace
}  // namespace subforge

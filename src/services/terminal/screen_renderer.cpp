// SPDX-License-Identifier: MIT
#include "services/terminal/screen_renderer.h"

#include <algorithm>

#include "services/terminal/code_page.h"

namespace subforge {

namespace {

constexpr std::string_view kDefaultAttributes = "\x1b[0m";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kHomeAndErase = "\x1b[H\x1b[2J";
constexpr std::string_view kEraseLine = "\x1b[2K";
// The cursor keys (DECCKM) and the keypad (DECKPAM) in application mode,
// as full-screen programs set them, and both back in normal mode.
constexpr std::string_view kCursorKeysApplication = "\x1b[?1h";
constexpr std::string_view kKeypadApplication = "\x1b=";
constexpr std::string_view kKeypadNormal = "\x1b[?1l\x1b>";

// Changes drawn cell by cell that take more bytes than this are most of the
// screen (a new screen after a clear): erasing it and drawing only what is
// not blank may be shorter, and is tried.
constexpr std::size_t kWholeDrawWorthTryingBytes = 256;

// xterm's DECSCUSR: 4 steady underline, 2 steady block (the nearest to a
// lower half block it offers), 0 the user's default.
constexpr std::string_view kXtermUnderline = "\x1b[4 q";
constexpr std::string_view kXtermBlock = "\x1b[2 q";
constexpr std::string_view kXtermDefault = "\x1b[0 q";
// The Linux console's cursor types: 2 underline, 4 lower half, 0 default.
// It does not know DECSCUSR and would print its final "q".
constexpr std::string_view kLinuxUnderline = "\x1b[?2c";
constexpr std::string_view kLinuxHalf = "\x1b[?4c";
constexpr std::string_view kLinuxDefault = "\x1b[?0c";

int digits(int n) {
  int count = 1;
  while (n >= 10) {
    n /= 10;
    ++count;
  }
  return count;
}

// Length of ESC [ row ; column H.
int moveLength(int row, int column) {
  return 4 + digits(row) + digits(column);
}

void appendMove(int row, int column, std::string& out) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}

bool safeForTerminal(std::string_view bytes) {
  return std::none_of(bytes.begin(), bytes.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 32 || b == 127;
  });
}

std::string glyphFor(unsigned char byte, bool utf8) {
  if (utf8) {
    std::string glyph(code_page::glyphUtf8(byte));
    if (!glyph.empty() && safeForTerminal(glyph)) return glyph;
    return "?";
  }
  // A terminal in a single-byte character set shows the byte's own glyph;
  // control bytes would act instead of showing (128 to 159 are the 8-bit
  // controls, 155 an 8-bit CSI), so they become '?', and the code page's
  // blanks (0 and 255) a blank.
  if (byte == 0 || byte == 255) return " ";
  if (byte < 32 || byte == 127 || (byte >= 128 && byte < 160)) return "?";
  return std::string(1, static_cast<char>(byte));
}

}  // namespace

ScreenRenderer::ScreenRenderer(Options options, int terminalRows, int terminalColumns)
    : options_(options),
      terminalRows_(std::max(terminalRows, 1)),
      terminalColumns_(std::max(terminalColumns, 1)) {
  for (int b = 0; b < 256; ++b) glyphs_[b] = glyphFor(static_cast<unsigned char>(b), options.utf8);
}

void ScreenRenderer::resize(int terminalRows, int terminalColumns) {
  terminalRows_ = std::max(terminalRows, 1);
  terminalColumns_ = std::max(terminalColumns, 1);
  known_ = false;
  at_ = Position{};
}

void ScreenRenderer::invalidate() noexcept {
  known_ = false;
  at_ = Position{};
  modesSent_ = false;
  visible_ = -1;
  shape_ = CursorShape::Hidden;
}

std::string ScreenRenderer::resetSequence(bool linuxConsole) {
  std::string out(kDefaultAttributes);
  out += linuxConsole ? kLinuxDefault : kXtermDefault;
  out += kShowCursor;
  out += kKeypadNormal;
  return out;
}

bool ScreenRenderer::sameSize(const Screen& screen) const {
  return image_.rows() == screen.rows() && image_.columns() == screen.columns();
}

void ScreenRenderer::render(const Screen& screen, CursorShape shape, std::string& out) {
  std::string body;
  Position at = at_;
  if (known_ && sameSize(screen)) {
    drawChanges(screen, at, body);
    if (body.size() > kWholeDrawWorthTryingBytes) {
      std::string all;
      Position allAt = at_;
      drawAll(screen, allAt, all);
      if (all.size() < body.size()) {
        body.swap(all);
        at = allAt;
      }
    }
  } else {
    drawAll(screen, at, body);
  }

  if (!modesSent_) {
    out += kDefaultAttributes;
    if (options_.applicationCursorKeys) out += kCursorKeysApplication;
    out += kKeypadApplication;
    modesSent_ = true;
  }
  // A shown cursor would flicker across the screen while cells are drawn.
  if (!body.empty() && visible_ != 0) {
    out += kHideCursor;
    visible_ = 0;
  }
  out += body;
  at_ = at;
  image_ = screen;
  known_ = true;
  haveImage_ = true;
  lastShape_ = shape;
  applyCursor(screen, shape, out);
}

void ScreenRenderer::repaint(std::string& out) {
  if (!haveImage_) return;
  known_ = false;
  const Screen image = image_;
  render(image, lastShape_, out);
}

void ScreenRenderer::finish(std::string& out, bool atBottom) {
  if (atBottom) {
    out += kDefaultAttributes;
    moveTo(std::min(Screen::kDefaultRows, terminalRows_), 1, out);
    out += kEraseLine;
  } else if (haveImage_) {
    moveTo(std::clamp(image_.cursorRow(), 1, terminalRows_),
           std::clamp(image_.cursorColumn(), 1, terminalColumns_), out);
  }
  out += resetSequence(options_.linuxConsole);
  modesSent_ = true;
  visible_ = 1;
  shape_ = CursorShape::Hidden;
}

template <typename Wanted>
void ScreenRenderer::drawRuns(const Screen& screen, Position& at, std::string& out,
                              Wanted wanted) const {
  const int rows = std::min(screen.rows(), terminalRows_);
  const int columns = std::min(screen.columns(), terminalColumns_);
  for (int row = 1; row <= rows; ++row) {
    int first = 0;
    int last = 0;
    for (int column = 1; column <= columns; ++column) {
      if (!wanted(row, column)) continue;
      if (first == 0) {
        first = last = column;
        continue;
      }
      // Rewriting the few cells between two runs is cheaper than a move.
      const int limit = moveLength(row, column);
      int gap = 0;
      for (int k = last + 1; k < column && gap <= limit; ++k) {
        gap += static_cast<int>(glyphs_[screen.cell(row, k)].size());
      }
      if (gap > limit) {
        drawRun(screen, row, first, last, at, out);
        first = column;
      }
      last = column;
    }
    if (first != 0) drawRun(screen, row, first, last, at, out);
  }
}

void ScreenRenderer::drawChanges(const Screen& screen, Position& at, std::string& out) const {
  drawRuns(screen, at, out, [&](int row, int column) {
    return screen.cell(row, column) != image_.cell(row, column);
  });
}

void ScreenRenderer::drawAll(const Screen& screen, Position& at, std::string& out) const {
  out += kHomeAndErase;
  at = Position{1, 1};
  drawRuns(screen, at, out,
           [&](int row, int column) { return glyphs_[screen.cell(row, column)] != " "; });
}

void ScreenRenderer::drawRun(const Screen& screen, int row, int first, int last, Position& at,
                             std::string& out) const {
  if (at.row != row || at.column != first) appendMove(row, first, out);
  for (int column = first; column <= last; ++column) out += glyphs_[screen.cell(row, column)];
  // After the last column the terminal waits to wrap; only an absolute move
  // is safe from there, and nothing else is ever sent before one.
  if (last >= terminalColumns_) {
    at = Position{};
  } else {
    at = Position{row, last + 1};
  }
}

void ScreenRenderer::applyCursor(const Screen& screen, CursorShape shape, std::string& out) {
  if (shape == CursorShape::Hidden) {
    if (visible_ != 0) {
      out += kHideCursor;
      visible_ = 0;
    }
    return;
  }
  if (shape_ != shape) setShape(shape, out);
  moveTo(std::clamp(screen.cursorRow(), 1, terminalRows_),
         std::clamp(screen.cursorColumn(), 1, terminalColumns_), out);
  if (visible_ != 1) {
    out += kShowCursor;
    visible_ = 1;
  }
}

void ScreenRenderer::moveTo(int row, int column, std::string& out) {
  if (at_.row == row && at_.column == column) return;
  appendMove(row, column, out);
  at_ = Position{row, column};
}

void ScreenRenderer::setShape(CursorShape shape, std::string& out) {
  const bool underline = shape == CursorShape::Underline;
  if (options_.linuxConsole) {
    out += underline ? kLinuxUnderline : kLinuxHalf;
  } else {
    out += underline ? kXtermUnderline : kXtermBlock;
  }
  shape_ = shape;
}

}  // namespace subforge

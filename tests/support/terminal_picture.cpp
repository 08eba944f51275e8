// SPDX-License-Identifier: MIT
#include "support/terminal_picture.h"

#include <algorithm>
#include <utility>

namespace subforge::testing {

namespace {

// The length of a UTF-8 character from its first byte; 0 for a byte that
// cannot start one.
int utf8Length(unsigned char lead) {
  // Each mask covers the length bits and the zero bit after them: 0xC3 (1100 0011) gives 2, while
  // a continuation byte such as 0xA9 (1010 1001) matches none and gives 0.
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// Parses "r;c" of a cursor move; an empty text is the home position.
bool parseMove(const std::string& params, int& row, int& column) {
  row = 1;
  column = 1;
  if (params.empty()) return true;
  const auto semicolon = params.find(';');
  // Both numbers must be there, so "5", ";5" and "5;" are refused and stoi never gets an empty
  // text. A second ';' fails the digit test below.
  if (semicolon == std::string::npos || semicolon == 0 || semicolon + 1 == params.size())
    return false;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i != semicolon && (params[i] < '0' || params[i] > '9')) return false;
  }
  row = std::stoi(params.substr(0, semicolon));
  column = std::stoi(params.substr(semicolon + 1));
  return true;
}

}  // namespace

TerminalPicture::TerminalPicture(int rows, int columns, bool utf8, std::string fill)
    : rows_(rows), columns_(columns), utf8_(utf8), cells_(rows * columns, fill) {}

void TerminalPicture::resize(int rows, int columns, std::string fill) {
  rows_ = rows;
  columns_ = columns;
  cells_.assign(static_cast<std::size_t>(rows) * columns, fill);
  // The cursor never goes below 1, so only the upper bound needs enforcing.
  row_ = std::min(row_, rows);
  column_ = std::min(column_, columns);
  pendingWrap_ = false;
}

const std::string& TerminalPicture::cell(int row, int column) const {
  // Cells lie row by row and both indexes count from 1: with 80 columns, row 2 column 3 is index
  // 82. The caller must stay inside the terminal.
  return cells_[(row - 1) * columns_ + (column - 1)];
}

std::string& TerminalPicture::at(int row, int column) {
  return cells_[(row - 1) * columns_ + (column - 1)];
}

void TerminalPicture::fault(std::string what) {
  faults_.push_back(std::move(what));
}

// Works byte by byte; escape_ and utf8Partial_ hold what is unfinished and outlive the call, which
// is how split input gets joined.
void TerminalPicture::feed(std::string_view bytes) {
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (!escape_.empty()) {
      escape_ += c;
      if (escape_.size() == 2) {
        if (c == '=' || c == '>') {
          keypadApplication_ = c == '=';
          escape_.clear();
        } else if (c != '[') {
          fault("ESC not followed by [, = or >");
          escape_.clear();
        }
      } else if (b >= 0x40 && b <= 0x7E) {
        // A byte from 0x40 to 0x7E ends the sequence. The leading ESC [ is cut off, so ESC [ 2 J
        // arrives as "2J".
        sequence(escape_.substr(2));
        escape_.clear();
      } else if (b < 0x20 || escape_.size() > 16) {
        // The length cap keeps a sequence without a final byte from swallowing the text after it.
        fault("malformed sequence");
        escape_.clear();
      }
      continue;
    }
    if (!utf8Partial_.empty()) {
      if ((b & 0xC0) == 0x80) {
        utf8Partial_ += c;
        if (static_cast<int>(utf8Partial_.size()) ==
            utf8Length(static_cast<unsigned char>(utf8Partial_[0]))) {
          print(std::move(utf8Partial_));
          utf8Partial_.clear();
        }
        continue;
      }
      // The byte that broke the character is not dropped: it goes on to the tests below as a fresh
      // start.
      fault("broken UTF-8 character");
      utf8Partial_.clear();
    }
    if (b == 0x1B) {
      escape_.assign(1, '\x1b');
    } else if (b == 7) {
      ++bells_;
    } else if (b < 32 || b == 127) {
      fault("control byte " + std::to_string(b));
    } else if (utf8_ && b >= 0x80) {
      const int length = utf8Length(b);
      if (length < 2) {
        fault("stray UTF-8 byte " + std::to_string(b));
      } else {
        utf8Partial_ = std::string(1, c);
      }
    } else {
      // Without utf8_, bytes from 0x80 up also land here, one cell each.
      print(std::string(1, c));
    }
  }
}

// Filling the last column leaves the cursor there and only sets pendingWrap_. On 80 columns the
// 80th glyph is therefore no fault, but an 81st without a move in between is.
void TerminalPicture::print(std::string glyph) {
  if (pendingWrap_) {
    // A terminal would go on at the start of the next row, or scroll on the
    // last; the renderer places every run with an absolute move instead.
    fault(row_ == rows_ ? "text scrolled the terminal" : "text wrapped");
    pendingWrap_ = false;
    if (row_ < rows_) ++row_;
    column_ = 1;
  }
  at(row_, column_) = std::move(glyph);
  if (column_ == columns_) {
    pendingWrap_ = true;
  } else {
    ++column_;
  }
}

void TerminalPicture::sequence(const std::string& body) {
  const char final = body.back();
  const std::string params = body.substr(0, body.size() - 1);
  if (final == 'H') {
    int row = 0;
    int column = 0;
    if (!parseMove(params, row, column)) {
      fault("bad cursor move " + params);
      return;
    }
    if (row < 1 || row > rows_ || column < 1 || column > columns_) {
      // The fault is recorded, yet drawing goes on at the nearest cell: "30;5" on 25 rows lands on
      // row 25, column 5.
      fault("cursor move outside the terminal " + params);
    }
    row_ = std::clamp(row, 1, rows_);
    column_ = std::clamp(column, 1, columns_);
    pendingWrap_ = false;
  } else if (body == "2J") {
    // Neither erase moves the cursor or drops a pending wrap.
    for (auto& cell : cells_) cell.assign(1, ' ');
    ++erases_;
  } else if (body == "2K") {
    for (int column = 1; column <= columns_; ++column) at(row_, column).assign(1, ' ');
  } else if (body == "0m") {
    ++attributeResets_;
  } else if (body == "?1h" || body == "?1l") {
    cursorKeysApplication_ = body == "?1h";
  } else if (body == "?25l" || body == "?25h") {
    visible_ = body == "?25h";
  } else if (final == 'q' && params.size() == 2 && params[1] == ' ') {
    // For "4 q" the parameters are "4 " and the shape becomes "4"; the branch below keeps the "?"
    // of "?2".
    shape_ = params.substr(0, 1);
  } else if (final == 'c' && params.size() == 2 && params[0] == '?') {
    shape_ = params;
  } else {
    fault("unknown sequence ESC [" + body);
  }
}

}  // namespace subforge::testing

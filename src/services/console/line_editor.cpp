// SPDX-License-Identifier: MIT
#include "services/console/line_editor.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "services/console/console.h"
#include "services/console/scan_codes.h"
#include "services/failures/failure_numbers.h"
#include "services/failures/failure_transfer.h"

namespace subforge {

namespace {

constexpr std::size_t kTabWidth = 8;

bool isWordCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

EditKey act(EditAction action, bool endsInsert) {
  return EditKey{action, endsInsert, 0};
}

// The control characters that keys send, by the key that sends them.
namespace ctrl {
constexpr unsigned char kNul = 0;  // Ctrl-2, Ctrl-@
constexpr unsigned char kB = 2;
constexpr unsigned char kC = 3;
constexpr unsigned char kE = 5;
constexpr unsigned char kF = 6;
constexpr unsigned char kG = 7;
constexpr unsigned char kBackspace = 8;  // also Ctrl-H
constexpr unsigned char kTab = 9;        // also Ctrl-I
constexpr unsigned char kJ = 10;
constexpr unsigned char kK = 11;
constexpr unsigned char kL = 12;
constexpr unsigned char kEnter = 13;  // also Ctrl-M
constexpr unsigned char kN = 14;
constexpr unsigned char kR = 18;
constexpr unsigned char kT = 20;
constexpr unsigned char kU = 21;
constexpr unsigned char kEscape = 27;
constexpr unsigned char kBackslash = 28;
constexpr unsigned char kRightBracket = 29;
constexpr unsigned char kCaret = 30;
constexpr unsigned char kUnderscore = 31;
}  // namespace ctrl

// The character the keyboard layer keeps for itself.
constexpr unsigned char kReservedCharacter = 253;

EditKey classifyCharacter(unsigned char c) {
  switch (c) {
    case ctrl::kEnter:
      return act(EditAction::Enter, true);
    case ctrl::kBackspace:
      return act(EditAction::Backspace, false);
    case ctrl::kEscape:
    case ctrl::kU:
      return act(EditAction::EraseLine, true);
    case ctrl::kE:
      return act(EditAction::EraseToEnd, true);
    case ctrl::kRightBracket:
      return act(EditAction::Left, true);
    case ctrl::kBackslash:
      return act(EditAction::Right, true);
    case ctrl::kK:
      return act(EditAction::Home, true);
    case ctrl::kN:
      return act(EditAction::End, true);
    case ctrl::kB:
      return act(EditAction::WordLeft, true);
    case ctrl::kF:
      return act(EditAction::WordRight, true);
    case ctrl::kTab:
      return act(EditAction::Tab, false);
    case ctrl::kR:
      return act(EditAction::ToggleInsert, false);
    case ctrl::kC:
      return act(EditAction::Break, true);
    case ctrl::kJ:
      return act(EditAction::Nothing, true);
    case ctrl::kG:
    case ctrl::kL:
    case ctrl::kCaret:
    case ctrl::kUnderscore:
      return act(EditAction::Bell, false);
    case ctrl::kNul:
    case ctrl::kT:
    case kReservedCharacter:
      return act(EditAction::Nothing, false);
    default:
      // Printable characters, 127 to 255 and the control characters that
      // have no editing use (Ctrl-A, Ctrl-D, Ctrl-O ...) are typed as text.
      return EditKey{EditAction::Type, false, static_cast<char>(c)};
  }
}

bool inRange(int value, int low, int high) {
  return value >= low && value <= high;
}

EditKey classifyExtended(int code) {
  switch (code) {
    case scan::kDel:
      return act(EditAction::Delete, false);
    case scan::kCtrlEnd:
      return act(EditAction::EraseToEnd, true);
    case scan::kLeft:
      return act(EditAction::Left, true);
    case scan::kRight:
      return act(EditAction::Right, true);
    case scan::kHome:
      return act(EditAction::Home, true);
    case scan::kEnd:
      return act(EditAction::End, true);
    case scan::kCtrlLeft:
      return act(EditAction::WordLeft, true);
    case scan::kCtrlRight:
      return act(EditAction::WordRight, true);
    case scan::kIns:
      return act(EditAction::ToggleInsert, false);
    case scan::kUp:
    case scan::kDown:
    case scan::kPgUp:
    case scan::kPgDn:
    case scan::kCtrlHome:
    case scan::kCtrlPgUp:
    case scan::kCtrlPgDn:
    case scan::kShiftTab:
    case scan::kCtrlPrtSc:
    case scan::kCtrl2:
    case scan::kNoCodePage:
      return act(EditAction::Bell, false);
    default:
      break;
  }
  const bool altLetter = inRange(code, scan::kAltQ, scan::kAltP) ||
                         inRange(code, scan::kAltA, scan::kAltL) ||
                         inRange(code, scan::kAltZ, scan::kAltM);
  const bool altDigitMinusEquals = inRange(code, scan::kAlt1, scan::kAltEquals);
  const bool modifiedFunctionKey =
      inRange(code, scan::kShiftF1, scan::kAltF10) || inRange(code, scan::kShiftF11, scan::kAltF12);
  if (altLetter || altDigitMinusEquals || modifiedFunctionKey) return act(EditAction::Bell, false);
  // F1 to F12 and every other extended key do nothing.
  return act(EditAction::Nothing, false);
}

}  // namespace

// The screen image of the line: character i stands i positions after the
// place where the entry began, in reading order. Positions are counted
// from row 1, column 1; when the line runs below the text area, the text
// area scrolls and the place where the entry began moves up a row.
class LineImage {
 public:
  explicit LineImage(Console& console)
      : console_(console),
        columns_(console.screen().columns()),
        streamed_(console.streamOutput()),
        start_(cursorPosition()) {}

  // Writes again the characters from `changedFrom` on, blanks what the
  // line no longer covers and puts the cursor at the cursor index.
  void update(const LineEditState& state, std::size_t changedFrom) {
    // Standard output that is not the terminal gets the line once, when
    // it is finished, instead of every redraw.
    if (streamed_) return;
    const std::string& text = state.text();
    if (changedFrom != LineEditState::kNoChange) {
      const std::size_t begin = std::min(changedFrom, text.size());
      std::string image = text.substr(begin);
      if (shown_ > text.size()) image.append(shown_ - std::max(begin, text.size()), ' ');
      if (!image.empty()) {
        place(begin);
        console_.writeRaw(image);
        // Writing past the bottom of the text area scrolled it: the cursor
        // now stands right after the image, which fixes where index 0 is.
        start_ = cursorPosition() - static_cast<long>(begin + image.size());
      }
      shown_ = text.size();
    }
    place(state.cursor());
  }

  // The line is finished (Enter or a break): on a stream it is written now.
  void finish(const LineEditState& state) {
    if (streamed_) console_.writeRaw(state.text());
  }

 private:
  long cursorPosition() const {
    const Screen& screen = console_.screen();
    return static_cast<long>(screen.cursorRow() - 1) * columns_ + (screen.cursorColumn() - 1) +
           (screen.rowFull() ? 1 : 0);
  }

  // Puts the console's cursor at the screen position of `index`, scrolling
  // the text area first when that position lies below it.
  void place(std::size_t index) {
    const int textRows = console_.screen().textRows();
    long position = start_ + static_cast<long>(index);
    while (position / columns_ + 1 > textRows) {
      console_.placeCursor(textRows, 1);
      console_.lineEnd();
      start_ -= columns_;
      position -= columns_;
    }
    // A line never reaches above row 1 on a 25-row screen; keep the cursor
    // on the screen should it ever do.
    position = std::max(position, 0L);
    console_.placeCursor(static_cast<int>(position / columns_) + 1,
                         static_cast<int>(position % columns_) + 1);
  }

  Console& console_;
  const int columns_;
  const bool streamed_;
  long start_;
  std::size_t shown_ = 0;
};

namespace {

// While a line is being read the cursor shows the mode; outside an entry
// it is hidden, also when the entry ends by a break or a failure.
class CursorHiddenAtExit {
 public:
  explicit CursorHiddenAtExit(Console& console) : console_(console) {}
  ~CursorHiddenAtExit() {
    try {
      console_.setCursorShape(CursorShape::Hidden);
    } catch (...) {
      // The terminal is being given back anyway; nothing more to do.
    }
  }
  CursorHiddenAtExit(const CursorHiddenAtExit&) = delete;
  CursorHiddenAtExit& operator=(const CursorHiddenAtExit&) = delete;

 private:
  Console& console_;
};

}  // namespace

EditKey classifyEditKey(const KeyPress& key) {
  if (key.ctrlBreak) return act(EditAction::Break, true);
  const std::string& text = key.text;
  if (text.size() == 1) return classifyCharacter(static_cast<unsigned char>(text[0]));
  if (text.size() == 2 && text[0] == '\0') {
    return classifyExtended(static_cast<unsigned char>(text[1]));
  }
  return act(EditAction::Nothing, false);
}

bool LineEditState::place(std::string_view chars) {
  if (chars.empty()) return true;
  const std::size_t newLength =
      insert_ ? text_.size() + chars.size() : std::max(text_.size(), cursor_ + chars.size());
  if (newLength > kMaxLength) return false;
  if (insert_) {
    text_.insert(cursor_, chars);
  } else {
    text_.replace(cursor_, std::min(chars.size(), text_.size() - cursor_), chars);
  }
  markChanged(cursor_);
  cursor_ += chars.size();
  return true;
}

void LineEditState::backspace() {
  if (text_.empty()) return;
  if (cursor_ > 0) --cursor_;
  text_.erase(cursor_, 1);
  markChanged(cursor_);
}

void LineEditState::deleteAtCursor() {
  if (cursor_ == text_.size()) return;
  text_.erase(cursor_, 1);
  markChanged(cursor_);
}

void LineEditState::eraseLine() {
  text_.clear();
  cursor_ = 0;
  markChanged(0);
}

void LineEditState::eraseToEnd() {
  if (cursor_ == text_.size()) return;
  text_.erase(cursor_);
  markChanged(cursor_);
}

void LineEditState::moveLeft() {
  if (cursor_ > 0) --cursor_;
}

bool LineEditState::moveRight() {
  if (cursor_ < text_.size()) {
    ++cursor_;
    return true;
  }
  return place(" ");
}

void LineEditState::wordLeft() {
  while (cursor_ > 0 && !isWordCharacter(text_[cursor_ - 1])) --cursor_;
  while (cursor_ > 0 && isWordCharacter(text_[cursor_ - 1])) --cursor_;
}

void LineEditState::wordRight() {
  while (cursor_ < text_.size() && isWordCharacter(text_[cursor_])) ++cursor_;
  while (cursor_ < text_.size() && !isWordCharacter(text_[cursor_])) ++cursor_;
}

bool LineEditState::tab() {
  return place(std::string(kTabWidth - cursor_ % kTabWidth, ' '));
}

std::size_t LineEditState::takeChangedFrom() noexcept {
  return std::exchange(changedFrom_, kNoChange);
}

void LineEditState::markChanged(std::size_t index) noexcept {
  changedFrom_ = std::min(changedFrom_, index);
}

KeyPress LineEditor::waitForKey() {
  // A key typed ahead is taken without a wait, so without bringing the
  // screen up to date first; the cursor still shows the mode it is read in.
  console_.setCursorShape(state_.insertMode() ? CursorShape::HalfBlock : CursorShape::Underline);
  std::optional<KeyPress> ahead = takeTypedAhead();
  KeyPress key = ahead ? std::move(*ahead) : takeKey();
  console_.setCursorShape(CursorShape::Hidden);
  return key;
}

KeyPress LineEditor::takeKey() {
  return console_.waitEditorKey();
}

std::optional<KeyPress> LineEditor::takeTypedAhead() {
  // Keys that yield nothing are passed over, as the wait passes them over.
  while (std::optional<KeyPress> key = console_.takeTypedAhead()) {
    if (key->ctrlBreak || !key->text.empty()) return key;
  }
  return std::nullopt;
}

std::string LineEditor::readLine() {
  state_ = LineEditState{};
  CursorHiddenAtExit hideCursor(console_);
  LineImage image(console_);
  try {
    return editLine(image);
  } catch (const RunEnd& end) {
    if (end.how != Ending::InputEnded) throw;
    // Piped input ended in the middle of the line: what was typed stays
    // shown, and the entry fails as a read past the end of a file would.
    image.finish(state_);
    FailureTransfer::raise(failure::kInputPastEnd);
  }
}

std::string LineEditor::editLine(LineImage& image) {
  image.update(state_, LineEditState::kNoChange);

  std::optional<KeyPress> next;
  // Once a group has been refused for the length, the typed characters that
  // follow are refused too, silently, until a key that is not a typed
  // character: a long paste keeps a beginning of itself, not its beginning
  // and its end with a hole between.
  bool refusingTyped = false;
  for (;;) {
    const KeyPress key = next ? *std::exchange(next, std::nullopt) : waitForKey();
    const EditKey edit = classifyEditKey(key);
    if (edit.endsInsert) state_.endInsert();

    bool accepted = true;
    if (edit.action == EditAction::Type && refusingTyped) {
      skipTyped(next);
    } else if (edit.action == EditAction::Type) {
      accepted = state_.place(typedGroup(edit.character, next));
      refusingTyped = !accepted;
    } else {
      refusingTyped = false;
      if (edit.action == EditAction::Enter) {
        image.finish(state_);
        return state_.text();
      }
      if (edit.action == EditAction::Break) breakLine(image);
      accepted = applyEdit(edit.action);
    }
    if (!accepted) console_.soundBell();
    image.update(state_, state_.takeChangedFrom());
  }
}

// Characters typed ahead are placed together, so that a burst of typing is
// drawn once instead of once per character. A key that is not a typed
// character ends the group and is kept in `next`.
std::string LineEditor::typedGroup(char first, std::optional<KeyPress>& next) {
  std::string group(1, first);
  while (group.size() < kMaxGroup) {
    std::optional<KeyPress> following = takeTypedAhead();
    if (!following) break;
    const EditKey followingEdit = classifyEditKey(*following);
    if (followingEdit.action != EditAction::Type) {
      next = std::move(following);
      break;
    }
    group += followingEdit.character;
  }
  return group;
}

// The typed characters waiting after a refused one are refused with it, at
// the cost of taking them and no more.
void LineEditor::skipTyped(std::optional<KeyPress>& next) {
  while (std::optional<KeyPress> following = takeTypedAhead()) {
    if (classifyEditKey(*following).action != EditAction::Type) {
      next = std::move(following);
      return;
    }
  }
}

bool LineEditor::applyEdit(EditAction action) {
  switch (action) {
    case EditAction::Backspace:
      state_.backspace();
      return true;
    case EditAction::Delete:
      state_.deleteAtCursor();
      return true;
    case EditAction::EraseLine:
      state_.eraseLine();
      return true;
    case EditAction::EraseToEnd:
      state_.eraseToEnd();
      return true;
    case EditAction::Left:
      state_.moveLeft();
      return true;
    case EditAction::Right:
      return state_.moveRight();
    case EditAction::Home:
      state_.moveHome();
      return true;
    case EditAction::End:
      state_.moveEnd();
      return true;
    case EditAction::WordLeft:
      state_.wordLeft();
      return true;
    case EditAction::WordRight:
      state_.wordRight();
      return true;
    case EditAction::Tab:
      return state_.tab();
    case EditAction::ToggleInsert:
      state_.toggleInsert();
      return true;
    case EditAction::Bell:
      return false;
    case EditAction::Type:
    case EditAction::Enter:
    case EditAction::Break:
    case EditAction::Nothing:
      break;
  }
  return true;
}

void LineEditor::breakLine(LineImage& image) {
  state_.moveEnd();
  image.update(state_, LineEditState::kNoChange);
  image.finish(state_);
  console_.breakStop();
}

}  // namespace subforge

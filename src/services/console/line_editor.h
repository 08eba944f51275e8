// SPDX-License-Identifier: MIT
// The line editor of prompted entry: the operator types and edits one line
// of at most 255 characters, which ends with Enter. The editing state is
// plain data and knows nothing of the screen; the editor reads the keys
// through the console and brings the screen image of the line up to date
// after every change, writing only what changed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "services/console/console_device.h"

namespace subforge {

class Console;
class LineImage;

// What a key does in the line editor.
enum class EditAction {
  Type,  // the key's character goes into the line
  Enter,
  Backspace,
  Delete,
  EraseLine,
  EraseToEnd,
  Left,
  Right,
  Home,
  End,
  WordLeft,
  WordRight,
  Tab,
  ToggleInsert,
  Break,
  Bell,     // a key with no use here: the bell sounds
  Nothing,  // a key that is ignored
};

struct EditKey {
  EditAction action = EditAction::Nothing;
  // The key switches insert mode off before it acts.
  bool endsInsert = false;
  // The character a Type key places.
  char character = 0;
};

EditKey classifyEditKey(const KeyPress& key);

// The line being edited: its text, the cursor index (0 to the length), the
// insert mode flag, and the first index changed since the screen was last
// brought up to date.
class LineEditState {
 public:
  static constexpr std::size_t kMaxLength = 255;
  static constexpr std::size_t kNoChange = std::string::npos;

  const std::string& text() const noexcept { return text_; }
  std::size_t cursor() const noexcept { return cursor_; }
  bool insertMode() const noexcept { return insert_; }

  // Places typed characters at the cursor: inserted in insert mode, over
  // the characters from the cursor on in overwrite mode. Returns false and
  // leaves the line as it was when it would grow past kMaxLength.
  bool place(std::string_view chars);
  // Deletes before the cursor; at index 0 the character at the cursor.
  void backspace();
  void deleteAtCursor();
  void eraseLine();
  void eraseToEnd();
  void moveLeft();
  // At the end of the line adds a blank, as if typed; false when refused.
  bool moveRight();
  void moveHome() noexcept { cursor_ = 0; }
  void moveEnd() noexcept { cursor_ = text_.size(); }
  void wordLeft();
  void wordRight();
  // Blanks up to the next index that is a multiple of 8, as if typed.
  bool tab();
  void toggleInsert() noexcept { insert_ = !insert_; }
  void endInsert() noexcept { insert_ = false; }

  // The first index changed since the last call (kNoChange if none).
  std::size_t takeChangedFrom() noexcept;

 private:
  void markChanged(std::size_t index) noexcept;

  std::string text_;
  std::size_t cursor_ = 0;
  bool insert_ = false;
  std::size_t changedFrom_ = kNoChange;
};

class LineEditor {
 public:
  // Typed characters that are already waiting are placed together, at
  // most this many at a time.
  static constexpr std::size_t kMaxGroup = 16;

  explicit LineEditor(Console& console) : console_(console) {}

  // Lets the operator type one line from the console's cursor on and
  // returns it when Enter is pressed; the console's cursor stays where it
  // stood then. Ctrl-C and Ctrl-Break stop the program with "*Break*"
  // after the text; the end of piped input is failure 62.
  std::string readLine();

  // The editing state as the last line left it.
  const LineEditState& state() const noexcept { return state_; }

 private:
  // Takes keys and edits the line until Enter, which returns the line.
  std::string editLine(LineImage& image);
  // The typed character `first` and those typed ahead after it, at most
  // kMaxGroup; the first key that is not a typed character goes to `next`.
  std::string typedGroup(char first, std::optional<KeyPress>& next);
  // Drops the typed characters waiting; the first other key goes to `next`.
  void skipTyped(std::optional<KeyPress>& next);
  // Carries out an editing key; false when it was refused (the bell).
  bool applyEdit(EditAction action);
  // Ctrl-C or Ctrl-Break: the cursor to the end of the line, "*Break*".
  [[noreturn]] void breakLine(LineImage& image);
  KeyPress waitForKey();
  KeyPress takeKey();
  // A key typed ahead that has a text or is Ctrl-Break, or none.
  std::optional<KeyPress> takeTypedAhead();

  Console& console_;
  LineEditState state_;
};

}  // namespace subforge

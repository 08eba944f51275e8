// SPDX-License-Identifier: MIT
// Types arbitrary keys into the line editor, line after line, and checks at
// every key what must hold whatever was typed: the line never passes 255
// characters, the cursor stays inside it, the screen shows the line at the
// place where the entry began with blanks where it reached before and the
// old contents beyond, the cursor shape tells the mode, and Enter returns
// the line as edited.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "services/console/console.h"
#include "services/console/console_device.h"
#include "services/console/line_editor.h"
#include "services/console/screen.h"
#include "services/failures/failure_transfer.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr int kColumns = subforge::Screen::kDefaultColumns;
// What stands on the screen before each entry, so that positions the line
// never reached can be told from blanked ones.
constexpr char kBackground = '#';

// Keys from the fuzzer's bytes: 0 starts an extended key whose scan code is
// the next byte, 0xFE is Ctrl-Break, any other byte is that character.
class ScriptedDevice : public subforge::ConsoleDevice {
 public:
  ScriptedDevice(const std::uint8_t* data, std::size_t size, bool terminalOut, bool typeAhead)
      : data_(data), size_(size), terminalOut_(terminalOut), typeAhead_(typeAhead) {}

  // The entry being checked; null between entries.
  void watch(const subforge::LineEditor* editor, const subforge::Console* console, int startRow,
             int startColumn) {
    editor_ = editor;
    console_ = console;
    start_ = (startRow - 1) * kColumns + (startColumn - 1);
    // The whole line and the cell after it (checked below: 257 cells) fit
    // above the bottom of the text area: nothing scrolls.
    checkScreen_ = terminalOut_ && start_ + 257 <= 24 * kColumns;
    reached_ = 0;
  }

  bool inputIsTerminal() const override { return true; }
  bool outputIsTerminal() const override { return terminalOut_; }
  int rows() const override { return 25; }
  int columns() const override { return kColumns; }

  std::optional<subforge::KeyPress> readKey(bool) override {
    checkEntry();
    if (pos_ >= size_) throw subforge::RunEnd::inputEnded();
    const std::uint8_t byte = data_[pos_++];
    if (byte == 0xFE) return subforge::KeyPress{"", true};
    if (byte != 0) return subforge::KeyPress{std::string(1, static_cast<char>(byte))};
    if (pos_ >= size_) throw subforge::RunEnd::inputEnded();
    return subforge::KeyPress{std::string{'\0', static_cast<char>(data_[pos_++])}};
  }
  bool keyWaiting() override { return typeAhead_ && pos_ < size_; }
  void discardKeys() override {}
  void show(const subforge::Screen&, subforge::CursorShape cursor, bool) override {
    cursor_ = cursor;
    // The line as far as it has reached on the screen, also between keys
    // (a key taken ahead acts without a read in between).
    if (editor_ != nullptr) reached_ = std::max(reached_, editor_->state().text().size());
  }
  void writeStream(std::string_view) override {}
  void bell() override {}
  void writeStartupMessage(std::string_view) override {}
  void pause(std::chrono::milliseconds) override {}
  void restore() override {}

  bool inputLeft() const { return pos_ < size_; }

 private:
  void checkEntry() {
    if (editor_ == nullptr) return;
    const subforge::LineEditState& state = editor_->state();
    const std::string& text = state.text();
    check(text.size() <= subforge::LineEditState::kMaxLength);
    check(state.cursor() <= text.size());
    // Between keys the cursor shows the mode; keys taken for a group are
    // read with it hidden.
    if (cursor_ != subforge::CursorShape::Hidden) {
      check(cursor_ == (state.insertMode() ? subforge::CursorShape::HalfBlock
                                           : subforge::CursorShape::Underline));
    }
    if (!checkScreen_) return;
    reached_ = std::max(reached_, text.size());
    const subforge::Screen& screen = console_->screen();
    for (std::size_t i = 0; i <= 256; ++i) {
      const int at = start_ + static_cast<int>(i);
      const char shown = static_cast<char>(screen.cell(at / kColumns + 1, at % kColumns + 1));
      if (i < text.size()) {
        check(shown == text[i]);
      } else if (i < reached_) {
        check(shown == ' ');
      } else {
        check(shown == kBackground);
      }
    }
    const int cursorAt = start_ + static_cast<int>(state.cursor());
    check(screen.cursorRow() == cursorAt / kColumns + 1);
    check(screen.cursorColumn() == cursorAt % kColumns + 1);
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool terminalOut_;
  bool typeAhead_;
  const subforge::LineEditor* editor_ = nullptr;
  const subforge::Console* console_ = nullptr;
  int start_ = 0;
  bool checkScreen_ = false;
  std::size_t reached_ = 0;
  subforge::CursorShape cursor_ = subforge::CursorShape::Hidden;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // The first two bytes place the entry (row, column); the third chooses:
  // bit 0, standard output that is not the terminal; bit 1, keys typed
  // ahead (placed in groups) rather than one at a time.
  const int startRow = data[0] % 24 + 1;
  const int startColumn = data[1] % kColumns + 1;
  ScriptedDevice device(data + 3, size - 3, (data[2] & 1) == 0, (data[2] & 2) != 0);
  subforge::Console console(device);
  subforge::LineEditor editor(console);
  while (device.inputLeft()) {
    console.clearScreen();
    console.placeCursor(1, 1);
    console.writeRaw(std::string(24 * kColumns, kBackground));
    console.placeCursor(startRow, startColumn);
    device.watch(&editor, &console, startRow, startColumn);
    try {
      const std::string line = editor.readLine();
      check(line == editor.state().text());
      check(line.size() <= subforge::LineEditState::kMaxLength);
    } catch (const subforge::RunEnd& end) {
      // The break, or the keys ran out inside the line.
      check(end.how == subforge::Ending::Break ||
            (end.how == subforge::Ending::Fatal && end.number == 62));
    }
    device.watch(nullptr, nullptr, 1, 1);
  }
  return 0;
}

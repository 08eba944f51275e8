// SPDX-License-Identifier: MIT
#include "support/fake_console_device.h"

#include "services/failures/failure_transfer.h"
#include "support/screen_rows.h"

namespace subforge::testing {

// Plays a scripted terminal: queued keys are handed out one per readKey, while screens, bells and
// stream bytes are stored for the test to query. readKey empties keys_, and discardKeys replaces
// that queue with later_, so a scripted answer survives the flush before its prompt. show keeps a
// pointer to the caller's screen, from which readKey copies the rows when asked to.
FakeConsoleDevice::FakeConsoleDevice(bool terminalIn, bool terminalOut, int rows, int columns)
    : terminalIn_(terminalIn), terminalOut_(terminalOut), rows_(rows), columns_(columns) {}

void FakeConsoleDevice::type(const std::string& keyText) {
  keys_.push_back(KeyPress{keyText});
}

void FakeConsoleDevice::typeChars(const std::string& bytes) {
  for (char c : bytes) keys_.push_back(KeyPress{std::string(1, c)});
}

void FakeConsoleDevice::reserve(std::size_t streamBytes, std::size_t keyReads) {
  stream_.reserve(streamBytes);
  cursorAtReads_.reserve(keyReads);
}

void FakeConsoleDevice::typeCtrlBreak() {
  keys_.push_back(KeyPress{"", true});
}

void FakeConsoleDevice::typeAfterDiscard(const std::string& keyText) {
  later_.push_back(KeyPress{keyText});
}

void FakeConsoleDevice::typeAfterDiscard(const KeyPress& key) {
  later_.push_back(key);
}

std::optional<KeyPress> FakeConsoleDevice::readKey(bool wait) {
  // Recorded before the queue is looked at, so reads that return nothing or throw are counted too.
  cursorAtReads_.push_back(lastCursor_);
  if (keys_.empty()) {
    // Only a terminal can have no key yet; other input with none left has ended, even if the
    // caller does not wait.
    if (!wait && terminalIn_) return std::nullopt;
    throw RunEnd::inputEnded();
  }
  KeyPress key = keys_.front();
  keys_.pop_front();
  if (keepScreensAtReads_) {
    Read read{key.text, {}};
    if (shown_ != nullptr)
      for (int row = 1; row <= shown_->rows(); ++row) read.rows.push_back(shown_->rowText(row));
    reads_.push_back(std::move(read));
  }
  return key;
}

void FakeConsoleDevice::discardKeys() {
  keys_ = std::move(later_);
  // A moved-from deque has unspecified content; without this, old keys could come back at the next
  // discard.
  later_.clear();
  ++discards_;
}

void FakeConsoleDevice::show(const Screen& screen, CursorShape cursor, bool now) {
  lastCursor_ = cursor;
  ++shows_;
  if (now) ++drawsNow_;
  shown_ = &screen;
  if (keepPicture_) picture_ = screen;
  for (auto& [row, texts] : history_) {
    std::string text = trimmedRow(screen, row);
    // Only the last text is compared: showing A, A, B, A records A, B, A.
    if (texts.empty() || texts.back() != text) texts.push_back(std::move(text));
  }
}

std::string FakeConsoleDevice::pictureRow(int row) const {
  return trimmedRow(picture_, row);
}

void FakeConsoleDevice::bell() {
  ++bells_;
  if (!terminalOut_) stream_ += '\a';
}

void FakeConsoleDevice::writeStartupMessage(std::string_view message) {
  // Standard output either way; kept apart when it is the terminal, where
  // it stands outside the screen.
  std::string& output = terminalOut_ ? startupOutput_ : stream_;
  output += "\r\n";
  output += message;
  output += "\r\n";
}

}  // namespace subforge::testing

// SPDX-License-Identifier: MIT
#include "services/console/console.h"

#include <algorithm>

#include "services/console/number_text.h"
#include "services/failures/failure_numbers.h"
#include "services/failures/failure_transfer.h"

namespace subforge {

namespace {
// Standard output that is not the terminal is counted as 80 columns wide.
constexpr int kStreamColumns = 80;
// Held texts for standard output are handed to the device once this much
// has gathered (and before every key wait, the bell and the end).
constexpr std::size_t kStreamBatchBytes = 4096;
constexpr std::string_view kLineEnd = "\r\n";
}  // namespace

// The screen keeps 25 rows of 80 columns whatever the terminal's size: the
// program's screens are laid out for that size, and the device shows what
// fits of it on a smaller terminal (all of it again when the terminal
// grows) and leaves the rest of a larger one blank.
Console::Console(ConsoleDevice& device)
    : device_(device), streamOutput_(!device.outputIsTerminal()) {}

// A change made while not holding is handed to the device at once.
void Console::showNow() {
  if (!streamOutput()) device_.show(screen_, cursor_, false);
}

void Console::releaseStream() {
  if (heldSize_ == 0) return;
  // A device that refuses (a stop signal) takes nothing; the text stays
  // for the next hand-over, so nothing is lost or put out of order.
  device_.writeStream(std::string_view(held_.data(), heldSize_));
  heldSize_ = 0;
}

void Console::growHeld(std::size_t more) {
  held_.resize(std::max({2 * held_.size(), heldSize_ + more, kStreamBatchBytes + 512}));
}

void Console::showChanges() {
  holding_ = holdingStream_ = false;
  // The texts of many records go to standard output together.
  if (heldSize_ >= kStreamBatchBytes) releaseStream();
  if (!changesHeld_) return;
  changesHeld_ = false;
  if (!streamOutput()) device_.show(screen_, cursor_, false);
}

void Console::clearScreen() {
  screen_.clear();
  changed();
}

void Console::placeCursor(int row, int column) {
  if (row < 1 || row > screen_.rows() || column < 1 || column > screen_.columns())
    FailureTransfer::raise(failure::kIllegalFunctionCall);
  screen_.place(row, column);
  changed();
}

// Texts and line ends go to standard output instead of to the screen when
// it is not the terminal; clearing and placing still act on the screen.
void Console::writeText(std::string_view text) {
  if (char* at = heldRoomAtLineStart(text.size())) {
    outputColumn_ += static_cast<int>(text.size());
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    return;
  }
  if (!streamOutput()) {
    screen_.write(text, true);
  } else {
    streamText(text);
  }
  changed();
}

// A text for standard output by the fit rule, counted in its columns.
void Console::streamText(std::string_view text) {
  const int left = kStreamColumns - outputColumn_ + 1;
  // An empty text always fits, also past column 80 of the stream.
  if (!text.empty() && outputColumn_ != 1 && static_cast<long>(text.size()) > left) {
    stream(kLineEnd);
    outputColumn_ = 1;
  }
  stream(text);
  outputColumn_ += static_cast<int>(text.size());
}

void Console::writeRaw(std::string_view text) {
  if (!streamOutput()) {
    screen_.write(text, false);
  } else {
    stream(text);
    outputColumn_ += static_cast<int>(text.size());
  }
  changed();
}

void Console::lineEnd() {
  if (!streamOutput()) {
    screen_.lineEnd();
  } else {
    stream(kLineEnd);
    outputColumn_ = 1;
  }
  changed();
}

void Console::writeLine(std::string_view text) {
  // The progress screen writes several lines per record: each goes into
  // the held texts with one copy. Every other line takes the general way.
  char* at = heldRoomAtLineStart(text.size() + kLineEnd.size());
  if (!at) return writeLineElsewise(text);
  std::memcpy(at + text.size(), kLineEnd.data(), kLineEnd.size());
  // Last, so that the copy is the function's last call.
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
}

void Console::writeLineElsewise(std::string_view text) {
  if (holding_ && streamOutput()) {
    // Held: by the fit rule, the text and its line end after it.
    const int left = kStreamColumns - outputColumn_ + 1;
    if (!text.empty() && outputColumn_ != 1 && static_cast<long>(text.size()) > left)
      hold(kLineEnd);
    hold(text);
    hold(kLineEnd);
    outputColumn_ = 1;
    drawn_ = changesHeld_ = true;
    return;
  }
  writeText(text);
  lineEnd();
}

void Console::writeNumberLine(float value) {
  char text[kNumberTextRoom + 1];
  std::size_t length = formatNumber(value, text);
  text[length++] = ' ';
  writeLine(std::string_view(text, length));
}

void Console::soundBell() {
  // A key refused while more are typed ahead (a paste) changed nothing on
  // the screen: it is not drawn again for each, the wait after them does.
  if (device_.keyWaiting()) {
    releaseStream();
  } else {
    flush();
  }
  device_.bell();
}

std::string Console::pollKey() {
  flush();
  std::optional<KeyPress> key = device_.readKey(false);
  if (!key || key->ctrlBreak) return {};
  return std::move(key->text);
}

std::string Console::waitKey() {
  flush();
  for (;;) {
    std::optional<KeyPress> key = device_.readKey(true);
    if (key && !key->ctrlBreak && !key->text.empty()) return std::move(key->text);
  }
}

std::optional<KeyPress> Console::takeTypedAhead() {
  if (!device_.keyWaiting()) return std::nullopt;
  return device_.readKey(false);
}

KeyPress Console::waitEditorKey() {
  flush();
  for (;;) {
    std::optional<KeyPress> key = device_.readKey(true);
    if (key && (key->ctrlBreak || !key->text.empty())) return std::move(*key);
  }
}

bool Console::keyWaiting() {
  return device_.keyWaiting();
}

void Console::discardKeys() {
  device_.discardKeys();
}

void Console::breakStop() {
  discardKeys();
  writeRaw("*Break*");
  throw RunEnd::breakStop();
}

void Console::setCursorShape(CursorShape shape) {
  if (shape == cursor_) return;
  cursor_ = shape;
  changed();
}

void Console::flush() {
  holding_ = holdingStream_ = false;
  changesHeld_ = false;
  releaseStream();
  // Nothing is drawn before the program's first screen operation, so that a
  // stop at start-up leaves the terminal's contents as they were.
  if (drawn_ && !streamOutput()) device_.show(screen_, cursor_, true);
}

void Console::restore() {
  if (restored_) return;
  restored_ = true;
  cursor_ = CursorShape::Hidden;
  try {
    flush();
  } catch (...) {
    device_.restore();
    throw;
  }
  device_.restore();
}

}  // namespace subforge

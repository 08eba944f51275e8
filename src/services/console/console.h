// SPDX-License-Identifier: MIT
// The program's only channel to the operator: a text screen with a cursor
// that the program places, the bell, and a keyboard that it polls. The console keeps the screen
// model and hands it to its device, which draws it on the terminal; when standard output is not the
// terminal, texts and line ends go there as a stream. Prompted entry of answers through it is in
// prompted_entry.h.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/console/console_device.h"
#include "services/console/screen.h"

namespace subforge {

class Console {
 public:
  explicit Console(ConsoleDevice& device);

  ConsoleDevice& device() noexcept { return device_; }
  const Screen& screen() const noexcept { return screen_; }
  bool streamOutput() const noexcept { return streamOutput_; }

  void clearScreen();
  // Failure 5 "Illegal function call" outside the screen.
  void placeCursor(int row, int column);
  void writeText(std::string_view text);
  void writeLine(std::string_view text);
  // The number text of `value`, one blank and a line end.
  void writeNumberLine(float value);
  // A line end on its own.
  void lineEnd();
  // Writes a text without the fit rule: it simply continues on the next
  // row when it does not fit (prompts and the line editor's echo).
  void writeRaw(std::string_view text);
  void soundBell();

  // The next key text, or the empty text when none is waiting. Ctrl-Break
  // and keys that yield nothing give the empty text.
  std::string pollKey();
  // Waits for the next key that has a key text and returns it.
  std::string waitKey();
  // Waits for the next key for the line editor, Ctrl-Break included.
  KeyPress waitEditorKey();
  // A key typed ahead, taken without bringing the screen up to date first
  // (none when no key is waiting): a burst of keys is worked through at the
  // cost of the keys alone, and the screen is drawn once it is through.
  std::optional<KeyPress> takeTypedAhead();
  bool keyWaiting();
  void discardKeys();
  // The break stop: discards the keys still waiting, writes "*Break*" at the
  // cursor and throws the break's RunEnd; the run sequence then ends the
  // program.
  [[noreturn]] void breakStop();

  // Changes of the screen reach the device as they are made, except between
  // holdChanges() and showChanges(): the changes made in between are handed
  // to the device at once by showChanges(), and the texts for standard
  // output when it is not the terminal gather until a few kB are ready.
  // The progress screen of the distribution pass rewrites several rows for
  // every station record, and one hand-over of them is enough. Waiting for
  // a key, the bell, the end and any text written while not holding hand
  // over what is held first.
  void holdChanges() noexcept {
    holding_ = true;
    holdingStream_ = streamOutput_;
  }
  void showChanges();

  // The cursor is shown only while prompted entry waits for typing.
  void setCursorShape(CursorShape shape);
  // Brings the terminal up to date at once.
  void flush();

  // Hands the terminal back with the cursor shown where it stands.
  void restore();

 private:
  // Every change of the screen; the progress screen makes several per
  // record, so the held case costs no call.
  void changed() {
    drawn_ = true;
    if (holding_) {
      changesHeld_ = true;
      return;
    }
    showNow();
  }
  void showNow();
  // While texts for standard output are held and the next one starts a
  // line: room for `size` more bytes, taken and counted as held, the place
  // to copy them to; null when the general way must take them (not
  // holding a stream, in the middle of a line, or no room left).
  char* heldRoomAtLineStart(std::size_t size) noexcept {
    if (!holdingStream_ || outputColumn_ != 1 || size > held_.size() - heldSize_) return nullptr;
    char* at = held_.data() + heldSize_;
    heldSize_ += size;
    drawn_ = changesHeld_ = true;
    return at;
  }
  // writeLine() for every case that heldRoomAtLineStart() does not serve.
  void writeLineElsewise(std::string_view text);
  // Text for standard output when it is not the terminal.
  void stream(std::string_view bytes) {
    hold(bytes);
    if (!holding_) releaseStream();
  }
  // Adds to the held texts for standard output.
  void hold(std::string_view bytes) {
    if (bytes.size() > held_.size() - heldSize_) growHeld(bytes.size());
    if (!bytes.empty()) std::memcpy(held_.data() + heldSize_, bytes.data(), bytes.size());
    heldSize_ += bytes.size();
  }
  void growHeld(std::size_t more);
  void streamText(std::string_view text);
  // Hands the held texts for standard output to the device.
  void releaseStream();

  ConsoleDevice& device_;
  // Whether standard output is a stream and not the terminal, which a
  // device does not change: asked once, not for every text.
  const bool streamOutput_;
  Screen screen_;
  CursorShape cursor_ = CursorShape::Hidden;
  // Column of the next byte on standard output when it is not the terminal.
  int outputColumn_ = 1;
  bool drawn_ = false;
  bool restored_ = false;
  bool holding_ = false;
  // Holding, with standard output a stream: the one flag that the texts of
  // every record look at first.
  bool holdingStream_ = false;
  bool changesHeld_ = false;
  // The held texts for standard output: a buffer with a fill of its own
  // rather than a string, so that the several texts of a record are added
  // with a copy each and no more.
  std::vector<char> held_;
  std::size_t heldSize_ = 0;
};

}  // namespace subforge

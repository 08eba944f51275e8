// SPDX-License-Identifier: MIT
// A console device for tests: keys come from a script, the screen is the
// console's own model (read it through Console::screen()), and everything the
// device was asked to do is recorded.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/console/console_device.h"
#include "services/console/screen.h"

namespace subforge::testing {

class FakeConsoleDevice : public ConsoleDevice {
 public:
  // `terminalIn`/`terminalOut`: whether input and output count as the terminal.
  explicit FakeConsoleDevice(bool terminalIn = true, bool terminalOut = true, int rows = 25,
                             int columns = 80);

  // Queues key texts ("1", "\r", std::string("\0\x48", 2), ...) in order.
  void type(const std::string& keyText);
  // Queues each byte of `bytes` as a one-character key.
  void typeChars(const std::string& bytes);
  // Makes room in advance for `streamBytes` of stream output and `keyReads`
  // key reads, so that recording them allocates no memory during a run (for
  // tests that count the program's allocations).
  void reserve(std::size_t streamBytes, std::size_t keyReads);
  void typeCtrlBreak();
  // Queues a key that is typed only after the next discardKeys(), as a key
  // pressed in answer to "Hit any key to return to system".
  void typeAfterDiscard(const std::string& keyText);
  void typeAfterDiscard(const KeyPress& key);
  // After the scripted keys run out: with input not the terminal, readKey
  // throws the RunEnd of the end of input; with terminal input it does too, so a
  // test never hangs (see endedWaits()).

  bool inputIsTerminal() const override { return terminalIn_; }
  bool outputIsTerminal() const override { return terminalOut_; }
  int rows() const override { return rows_; }
  int columns() const override { return columns_; }
  std::optional<KeyPress> readKey(bool wait) override;
  bool keyWaiting() override { return !keys_.empty(); }
  void discardKeys() override;
  void show(const Screen& screen, CursorShape cursor, bool now) override;
  void writeStream(std::string_view bytes) override { stream_ += bytes; }
  void bell() override;
  void writeStartupMessage(std::string_view message) override;
  // Records the pause without sleeping.
  void pause(std::chrono::milliseconds time) override { pauses_.push_back(time); }
  void restore() override { ++restores_; }

  // The screens shown are recorded as a test asks, so that a test that
  // counts the program's allocations finds none of the device's own:
  // the last screen shown, kept after the console is gone (picture());
  void keepPicture() { keepPicture_ = true; }
  // the rows of the screen at every key read (reads());
  void keepScreensAtReads() { keepScreensAtReads_ = true; }
  // every text that `row` showed, in order, without repeats (rowHistory()).
  void watchRow(int row) { history_[row]; }

  // What was recorded.
  int shows() const { return shows_; }
  // The screens shown to be drawn at once, as before every key wait.
  int drawsNow() const { return drawsNow_; }
  const Screen& picture() const { return picture_; }
  // A row of picture() without its trailing blanks.
  std::string pictureRow(int row) const;
  const std::vector<std::string>& rowHistory(int row) { return history_[row]; }
  struct Read {
    std::string key;
    std::vector<std::string> rows;  // each row whole, blanks and all
  };
  const std::vector<Read>& reads() const { return reads_; }
  const std::string& stream() const { return stream_; }
  // What writeStartupMessage wrote with output the terminal, line ends
  // included (with output not the terminal it is part of stream()).
  const std::string& startupOutput() const { return startupOutput_; }
  const std::vector<std::chrono::milliseconds>& pauses() const { return pauses_; }
  int bells() const { return bells_; }
  int restores() const { return restores_; }
  int discards() const { return discards_; }
  CursorShape lastCursor() const { return lastCursor_; }
  // The cursor shape shown at each key read, in order.
  const std::vector<CursorShape>& cursorAtReads() const { return cursorAtReads_; }
  std::size_t keysLeft() const { return keys_.size(); }

 private:
  bool terminalIn_;
  bool terminalOut_;
  int rows_;
  int columns_;
  std::deque<KeyPress> keys_;
  std::deque<KeyPress> later_;
  std::string stream_;
  std::string startupOutput_;
  std::vector<std::chrono::milliseconds> pauses_;
  int bells_ = 0;
  int restores_ = 0;
  int discards_ = 0;
  CursorShape lastCursor_ = CursorShape::Hidden;
  std::vector<CursorShape> cursorAtReads_;
  int shows_ = 0;
  int drawsNow_ = 0;
  bool keepPicture_ = false;
  bool keepScreensAtReads_ = false;
  Screen picture_;
  const Screen* shown_ = nullptr;  // the console's screen, while it lives
  std::map<int, std::vector<std::string>> history_;
  std::vector<Read> reads_;
};

}  // namespace subforge::testing

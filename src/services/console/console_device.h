// SPDX-License-Identifier: MIT
// What the console needs of the platform: reading keys, showing the screen
// on a terminal or writing a stream to standard output, the bell, and giving
// the terminal back. The terminal device implements it on POSIX; tests use a
// fake that records what was shown and feeds scripted keys.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace subforge {

class Screen;

// One key as the device delivers it. `ctrlBreak` marks the Ctrl-Break key
// (SIGINT delivered to the program), which has no key text.
struct KeyPress {
  std::string text;
  bool ctrlBreak = false;
};

enum class CursorShape { Hidden, Underline, HalfBlock };

class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;

  virtual bool inputIsTerminal() const = 0;
  virtual bool outputIsTerminal() const = 0;
  // The terminal's size found at start (25 x 80 when output is not a
  // terminal); the screen model is 25 x 80 whatever it is.
  virtual int rows() const = 0;
  virtual int columns() const = 0;

  // The next key in the order typed. With `wait` false it returns nothing
  // when no key is waiting; when input is not the terminal it always waits
  // for one byte. Throws the RunEnd of the end of input (a script that
  // ended, a terminal that hung up) or of a signal that ends the program
  // (SIGTERM, SIGHUP, ...).
  virtual std::optional<KeyPress> readKey(bool wait) = 0;
  // True when a key can be read at once without waiting.
  virtual bool keyWaiting() = 0;
  // Drops every key typed so far and not yet read.
  virtual void discardKeys() = 0;

  // Output is the terminal: bring it up to date with `screen` and `cursor`.
  // With `now` false the device may defer the drawing to keep to a bounded
  // frame rate; the console calls it with `now` true before every key wait
  // and at the end.
  virtual void show(const Screen& screen, CursorShape cursor, bool now) = 0;
  // Output is not the terminal: bytes for standard output, in order.
  virtual void writeStream(std::string_view bytes) = 0;
  // The bell: character 7 to the terminal or to standard output.
  virtual void bell() = 0;
  // A message instead of the program's screens (a terminal too small for
  // them, no memory for the screen): a line end, the message and a line end,
  // written to standard output at once, outside the screen.
  virtual void writeStartupMessage(std::string_view message) = 0;
  // Waits for `time` without taking keys.
  virtual void pause(std::chrono::milliseconds time) = 0;

  // Gives back the terminal settings and shows the cursor; flushes output.
  // Safe to call more than once.
  virtual void restore() = 0;
};

}  // namespace subforge

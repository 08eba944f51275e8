// SPDX-License-Identifier: MIT
// The console device on a POSIX terminal. When standard input is the
// terminal it is put in raw mode and its bytes are decoded into key texts
// (TerminalInput); when standard output is the terminal the screen model is
// drawn on it in paced frames (FramePacer). Input or output that is not a
// terminal is taken or written as a plain byte stream.
//
// Signals (TerminalSignals): SIGINT is the Ctrl-Break key. A signal whose
// default action ends the process (SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, ...)
// makes the next device call throw its RunEnd, once per run, so that the
// end sequence can still close the files and use the device; a key wait
// never outlasts it. After restore() the caller ends the process by that
// signal:
//
//   if (int sig = TerminalDevice::pendingSignal()) { signal(sig, SIG_DFL); raise(sig); }
//
// SIGTSTP, SIGTTIN and SIGTTOU give the terminal back and stop the process;
// the resume sets raw mode again and draws the whole screen again. A resize
// draws the whole screen again at the new size; the screen model keeps its
// 25 rows of 80 columns, and a smaller terminal shows what fits of it.
//
// Signal handlers are process-wide, so only one device may be active (not
// yet restored) at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "services/base/file_descriptor.h"
#include "services/console/console_device.h"
#include "services/terminal/frame_pacer.h"
#include "services/terminal/key_decoder.h"
#include "services/terminal/terminal_input.h"

namespace subforge {

class TerminalDevice : public ConsoleDevice {
 public:
  struct Options {
    // The locale's character set is UTF-8 (keys and glyphs are UTF-8).
    bool utf8 = true;
    // TERM names the Linux console (its own cursor-shape sequences).
    bool linuxConsole = false;
    // TERM names PuTTY (its own Ctrl-arrow keys).
    bool putty = false;
  };

  // Options found in the environment: LC_CTYPE of the user's locale, TERM.
  static Options optionsFromEnvironment();
  // Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed,
  // so that no descriptor the program opens later can take its place.
  static void ensureStandardDescriptors();
  // The device on standard input and output (standard descriptors made
  // sure first).
  static std::unique_ptr<TerminalDevice> open();

  // A device on explicit descriptors (tests pass a pseudo-terminal). The
  // descriptors stay open and are not closed by the device.
  TerminalDevice(int inputFd, int outputFd, Options options);
  ~TerminalDevice() override;
  TerminalDevice(const TerminalDevice&) = delete;
  TerminalDevice& operator=(const TerminalDevice&) = delete;

  // The signal that stopped the run, or 0. Valid after the RunEnd of a signal and after
  // restore().
  static int pendingSignal() noexcept;

  bool inputIsTerminal() const override { return inputIsTerminal_; }
  bool outputIsTerminal() const override { return outputIsTerminal_; }
  // The terminal's size at start (25 x 80 when output is not a terminal).
  int rows() const override { return rows_; }
  int columns() const override { return columns_; }

  std::optional<KeyPress> readKey(bool wait) override;
  bool keyWaiting() override;
  void discardKeys() override;

  // With `now` false the screen is drawn when the frame interval has
  // passed (see FramePacer), also if no further call follows.
  void show(const Screen& screen, CursorShape cursor, bool now) override;
  void writeStream(std::string_view bytes) override;
  void bell() override;
  void writeStartupMessage(std::string_view message) override;
  void pause(std::chrono::milliseconds time) override;
  // Draws the newest screen, puts the cursor at its cursor position in its
  // default shape and shows it (after a stop signal: at the start of a blank
  // line at the bottom), flushes, puts back the terminal settings and the
  // signal actions.
  void restore() override;

  static constexpr std::int64_t kFrameIntervalNs = FramePacer::kFrameIntervalNs;
  // Stream output is written once this much has gathered (and before every
  // key read, at the bell and at restore()).
  static constexpr std::size_t kStreamFlushBytes = 64 * 1024;

 private:
  void flushStream();
  // Run after a key wait was woken: ends it for a pending stop, repaints
  // after a resize or a resume.
  void afterWake();

  int inputFd_;
  int outputFd_;
  Options options_;
  bool inputIsTerminal_;
  bool outputIsTerminal_;
  int rows_ = 25;
  int columns_ = 80;

  FileDescriptor wakeRead_;
  FileDescriptor wakeWrite_;
  std::unique_ptr<FramePacer> pacer_;  // output is the terminal
  std::unique_ptr<TerminalInput> input_;
  std::string stream_;  // output that is not the terminal, not yet written
  bool streamGone_ = false;
  bool restored_ = false;
};

}  // namespace subforge

// The console device on a POSIX terminal. When standard input is the
// terminal it is put in raw mode and its bytes are decoded into key texts;
// when standard output is the terminal the screen model is drawn on it
// through ScreenRenderer. Input or output that is not a terminal is taken
// or written as a plain byte stream.
//
// Signals: SIGINT is the Ctrl-Break key, queued as a key in arrival order
// (also when input is not the terminal: a script cannot type Ctrl-Break, but
// the operator at the terminal can send the signal). SIGTERM and SIGHUP make
// the next device call throw SignalStop, once per run, so that the end sequence can
// still use the device; after restore() the caller ends the process by that
// signal:
//
//   if (int sig = TerminalDevice::pendingSignal()) { signal(sig, SIG_DFL); raise(sig); }
//
// SIGWINCH repaints the terminal at the next show() or while a key is
// awaited; the screen model keeps the size found at start. A crash signal
// (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL) gives the terminal back as far
// as that can be done safely inside a signal handler and is then re-raised.
//
// Drawing is rate-limited: show() with `now` false draws at most one frame
// per kFrameIntervalNs. A frame held back is drawn by the next show() once
// its time has come, or by a small helper thread when no such call follows
// within half a frame's time, so the terminal never stays behind while the
// program works without calling the device; the thread only draws (under
// the same lock as every other write to the output), takes no signals and,
// on Linux, works with a copy of the descriptor table.
//
// Signal handlers are process-wide, so only one device may be active (not
// yet restored) at a time.
#pragma once

#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "services/console_device.h"
#include "services/key_decoder.h"
#include "services/screen_renderer.h"

namespace subforge {

class TerminalDevice : public ConsoleDevice {
 public:
  struct Options {
    // The locale's character set is UTF-8 (keys and glyphs are UTF-8).
    bool utf8 = true;
    // TERM names the Linux console (its own cursor-shape sequences).
    bool linuxConsole = false;
  };

  // Options found in the environment: LC_CTYPE of the user's locale, TERM.
  static Options optionsFromEnvironment();
  // The device on standard input and output.
  static std::unique_ptr<TerminalDevice> open();

  // A device on explicit descriptors (tests pass a pseudo-terminal). The
  // descriptors stay open and are not closed by the device.
  TerminalDevice(int inputFd, int outputFd, Options options);
  ~TerminalDevice() override;
  TerminalDevice(const TerminalDevice&) = delete;
  TerminalDevice& operator=(const TerminalDevice&) = delete;

  // The signal that stopped the run (SIGTERM or SIGHUP), or 0. Valid after SignalStop and after
  // restore().
  static int pendingSignal() noexcept;

  bool inputIsTerminal() const override { return inputIsTerminal_; }
  bool outputIsTerminal() const override { return outputIsTerminal_; }
  int rows() const override { return rows_; }
  int columns() const override { return columns_; }

  std::optional<KeyPress> readKey(bool wait) override;
  bool keyWaiting() override;
  // Drops decoded keys, a half-read sequence and the terminal's input
  // queue. Input that is not the terminal is a script, not type-ahead: its
  // bytes are kept.
  void discardKeys() override;

  // With `now` false, draws at most one frame per kFrameIntervalNs; a frame
  // held back is drawn when its time comes, also if no further call follows.
  void show(const Screen& screen, CursorShape cursor, bool now) override;
  void writeStream(std::string_view bytes) override;
  void bell() override;
  // Draws the last screen shown (a frame still held back included), puts
  // the cursor at its cursor position in its default shape and shows it,
  // flushes, puts back the terminal settings and signal handlers.
  void restore() override;

  static constexpr std::int64_t kFrameIntervalNs = 25'000'000;
  // Stream output is written once this much has gathered (and before every
  // key read, at the bell and at restore()).
  static constexpr std::size_t kStreamFlushBytes = 64 * 1024;

 private:
  void enterRawMode();
  void leaveRawMode();
  void installSignalHandlers();
  void removeSignalHandlers();
  void startFlusher();
  void stopFlusher();
  void runFlusher();
  // Draws the frame held back by the rate limit, if any; drawing_ is held.
  void drawDeferred();

  // Throws SignalStop for a pending SIGTERM/SIGHUP, once per run.
  void checkStop();
  // After SIGWINCH: gives the renderer the new terminal size; true when
  // the terminal must be repainted. drawing_ is held.
  bool takeResize();
  // Repaints the last frame at once after SIGWINCH (while a key is awaited).
  void repaintAfterResize();
  // Reads whatever the terminal has sent, without waiting, into keys_.
  void pumpTerminal();
  void takeDecodedKeys();
  std::optional<KeyPress> readStreamByte();
  // Reads more of input that is not the terminal; false at its end.
  bool fillStream(bool wait);
  // Waits until input is readable, a signal arrived, or `timeoutMs` passed
  // (-1: no limit).
  void waitForInput(int timeoutMs);
  // Writes output_; drawing_ is held.
  void flushOutput();

  int inputFd_;
  int outputFd_;
  Options options_;
  bool inputIsTerminal_;
  bool outputIsTerminal_;
  int rows_ = Screen::kDefaultRows;
  int columns_ = Screen::kDefaultColumns;

  struct termios original_ {};
  bool rawMode_ = false;

  KeyDecoder::Options decoderOptions_;
  KeyDecoder decoder_;
  std::deque<KeyPress> keys_;
  std::int64_t lastByteMs_ = 0;
  int interruptsSeen_ = 0;
  bool inputEnded_ = false;
  std::string stream_;  // bytes of non-terminal input not yet taken
  std::size_t streamPos_ = 0;

  // drawing_ guards the renderer, the output buffer, the frame held back
  // and every write to the output, shared with the flusher thread.
  std::mutex drawing_;
  ScreenRenderer renderer_;
  std::string output_;
  std::atomic<std::int64_t> lastFrameNs_;
  Screen deferredScreen_;
  CursorShape deferredCursor_ = CursorShape::Hidden;
  bool deferred_ = false;
  std::condition_variable frameDue_;
  bool stopFlusher_ = false;
  // The flusher waits for show() to hold a frame back (and to wake it).
  bool flusherIdle_ = false;
  std::thread flusher_;

  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  bool restored_ = false;
};

}  // namespace subforge

// SPDX-License-Identifier: MIT
// The signals of the terminal device and the giving back of the terminal:
// raw mode set and undone as mirror images, every signal that would end
// the process, suspend and resume, and the emergency give-back of a crash.
//
// Which signal does what:
// - SIGINT is the Ctrl-Break key: counted, and taken by the input as a key.
// - SIGWINCH asks for a repaint at the terminal's new size.
// - Every other signal whose default action ends the process (SIGTERM,
//   SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM, SIGXCPU, the real-time
//   signals, ...) becomes a pending stop: the program acts on it at its
//   next safe point (StopRequest::actOn throws the RunEnd of the signal), closes its
//   files, gives the terminal back with the cursor at the start of a line of
//   its own at the bottom, and then ends by that signal (see TerminalDevice). Such a
//   signal that was ignored or handled by someone else at start is left
//   alone (nohup stays in force).
// - A pending stop ends every wait within 100 ms: the handlers have no
//   SA_RESTART, so a blocked call returns EINTR, every retry loop gives up
//   once the stop request is pending (StopRequest), and from the stop on the main thread is
//   nudged (SIGURG, which does nothing else) every 50 ms, so that a call
//   that began to block after the signal returns too.
// - SIGTSTP, SIGTTIN and SIGTTOU give the terminal back inside the handler
//   (async-signal-safe calls only) and stop the process; SIGCONT sets raw
//   mode again when the process is in the foreground and asks for a full
//   repaint at the terminal's size read again (the window may have been
//   resized meanwhile, its signal going to the shell). Keys typed before the
//   stop and not yet read are kept as far as there is room
//   (kKeptInputBytes), and the rest is dropped: the shell takes none.
// - In the background on a terminal set to tostop, the frame helper draws
//   nothing: it stops the job with SIGTTOU, as the system stops the main
//   thread when that writes there.
// - A read of the terminal while another job has it (the program was put in
//   the background) stops the process as SIGTTIN's default would; the keys
//   typed to the shell meanwhile stay the shell's.
// - SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP and SIGSYS give the
//   terminal back inside the handler and are passed on to the action found
//   at start, so the parent sees the real cause. The handler runs on an
//   alternate signal stack, so a stack overflow gives the terminal back too.
//
// Handlers are process-wide: only one terminal device may be active.
#pragma once

#include <pthread.h>
#include <termios.h>

#include <cstddef>

namespace subforge {

class TerminalSignals {
 public:
  // How many typed bytes a suspend keeps for the program.
  static constexpr std::size_t kKeptInputBytes = 4096;

  // What the handlers need to know of the device, given to install().
  struct Setup {
    int inputFd = -1;           // the terminal that raw mode is set on, or -1
    int outputFd = -1;          // the terminal drawn on, or -1
    struct termios original{};  // the settings found at start (inputFd)
    struct termios raw{};       // the settings of the run (inputFd)
    bool linuxConsole = false;  // its own cursor-shape sequence
    int bottomRow = 25;         // where the give-back puts the cursor
    int wakeFd = -1;            // written by every handler: wakes a waiting poll
    int pacerWakeFd = -1;       // written on a resize or a resume
  };

  // Installs the handlers and resets the shared flags. Main thread.
  static void install(const Setup& setup);
  // Puts back the actions found at install() and stops the nudging.
  static void uninstall();

  // Sets the run's raw mode on the input terminal (false if it cannot be
  // set), and gives back the settings found at start.
  static bool enterRawMode();
  static void leaveRawMode();

  // SIGINTs received so far.
  static int interrupts() noexcept;
  // True once after SIGWINCH or SIGCONT: the terminal must be drawn again.
  static bool takeRepaint() noexcept;
  // True once after SIGWINCH: the terminal may have a new size.
  static bool takeResize() noexcept;
  // The row where the cursor goes when the terminal is given back after a
  // signal: row 25, or the terminal's last row when it has fewer.
  static void setBottomRow(int row) noexcept;

  // Keys that the suspend handler read so that the shell could not take
  // them, moved into `buffer` (at most `capacity` bytes); their count.
  // Call with the suspend signals blocked (see SuspendBlocked).
  static std::size_t takeKeptInput(char* buffer, std::size_t capacity) noexcept;

  // While one lives, SIGTSTP, SIGTTIN and SIGTTOU wait, so that keys read
  // from the terminal keep their order with the keys the handler kept.
  class SuspendBlocked {
   public:
    SuspendBlocked();
    ~SuspendBlocked();
    SuspendBlocked(const SuspendBlocked&) = delete;
    SuspendBlocked& operator=(const SuspendBlocked&) = delete;

   private:
    bool blocked_;
  };

  // The terminal `fd` is the process's controlling terminal and another
  // job has it: the process runs in the background.
  static bool inBackground(int fd) noexcept;
  // Stops the process as a job in the background that reads its terminal
  // stops (SIGTTIN; the suspend signals must not be blocked), and returns
  // once it has been continued: true. False, at once, when it is not in the
  // background on `fd`, or cannot wait there for the terminal: SIGTTIN was
  // ignored at start, or its process group is orphaned (no shell left that
  // could give it the terminal), where the terminal is as good as gone.
  static bool stopInBackground(int fd);

  // Gives the terminal back at once, as the crash handler does (nothing is
  // drawn, nothing allocated): for a stop where memory has run out.
  static void giveBackAtOnce() noexcept;

  // True while a suspend or crash handler has given the terminal back:
  // nothing is drawn then (a resume in the foreground ends it).
  static bool givenBack() noexcept;
  // The output terminal is set to tostop and another job has it: a write
  // there would stop the process. Sends the job SIGTTOU, as the system
  // would for a thread that does not block it, and returns true: nothing
  // is to be written now.
  static bool backgroundWriteStops() noexcept;
  // Around each write of the frame pacer's thread: false when nothing may
  // be written (given back, or stopping in the background). A suspend or
  // crash handler waits, a bounded time, for a write so begun to end before
  // it writes the give-back.
  static bool beginHelperOutput() noexcept;
  static void endHelperOutput() noexcept;

  // The signal mask of a helper thread: every signal waits but the crash
  // signals and the nudge, which only interrupts a blocked call.
  static void maskHelperThread();
  // Interrupts a blocked call of `thread`, as the nudge does for the main
  // thread.
  static void nudge(pthread_t thread) noexcept;
};

}  // namespace subforge

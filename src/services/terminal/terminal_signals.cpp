// SPDX-License-Identifier: MIT
#include "services/terminal/terminal_signals.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>

#include "services/base/stop_request.h"
#include "services/terminal/crash_stack.h"
#include "services/terminal/job_control.h"
#include "services/terminal/screen_renderer.h"
#include "services/terminal/signal_safe_output.h"

namespace subforge {

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "handlers need lock-free flags");
static_assert(std::atomic<bool>::is_always_lock_free, "handlers need lock-free flags");
static_assert(std::atomic<std::size_t>::is_always_lock_free, "handlers need lock-free flags");

constexpr int kNudgeSignal = SIGURG;  // its default action is to do nothing
constexpr long kNudgeIntervalNs = 50'000'000;
// How long a handler waits for a write of the pacer's thread to end.
constexpr long kHelperOutputWaitNs = 50'000'000;

// Everything that the signal handlers share with the rest of the program,
// in one place. The handlers run on the thread that installed them (the
// pacer's thread blocks them), but that thread reads and writes these while
// a handler may interrupt it at any instruction, and the pacer reads some,
// so every value that changes while the handlers are installed is a
// lock-free atomic. The plain fields are written only by install(), before
// `armed` is set, and read by handlers only after they see it set.
struct SharedWithHandlers {
  // Set by the handlers, taken by the device.
  std::atomic<int> interrupts{0};    // SIGINTs so far: Ctrl-Break keys
  std::atomic<bool> resized{false};  // SIGWINCH came: read the size again
  std::atomic<bool> repaint{false};  // SIGWINCH or SIGCONT: draw everything again

  // The device, as install() found it.
  std::atomic<bool> armed{false};  // installed: the terminal is to be given back
  int inputFd = -1;
  int outputFd = -1;
  struct termios original{};
  struct termios raw{};
  // Attributes, cursor shape and visibility as the user had them.
  char resetText[48] = {};
  std::size_t resetLength = 0;
  std::atomic<int> bottomRow{25};
  std::atomic<int> wakeFd{-1};
  std::atomic<int> pacerWakeFd{-1};

  // The terminal as the handlers see it.
  std::atomic<bool> rawWanted{false};      // the run wants raw mode (not yet restored)
  std::atomic<bool> rawSet{false};         // raw mode is on the terminal now
  std::atomic<bool> givenBack{false};      // a handler gave the terminal back
  std::atomic<bool> helperWriting{false};  // the pacer's thread is in a write

  // Keys that the suspend handler read before giving the terminal back.
  char kept[TerminalSignals::kKeptInputBytes] = {};
  std::atomic<std::size_t> keptLength{0};

  // The timer that nudges the main thread once a stop is pending.
  timer_t nudgeTimer{};
  std::atomic<bool> nudgeReady{false};

  // The actions found at install(), put back by uninstall().
  struct sigaction previous[NSIG] = {};
  bool replaced[NSIG] = {};
};

SharedWithHandlers gShared;

constexpr int kSuspendSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// Signals whose default action ends the process and that can be waited out
// safely: the run closes its files first. The real-time signals, whose
// default is the same, are added at install().
constexpr int kStopSignals[] = {
    SIGHUP,    SIGTERM,   SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2,
    SIGALRM,   SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// --- Inside handlers: async-signal-safe calls only. ---

void wake(const std::atomic<int>& fd) {
  const int target = fd.load();
  if (target < 0) return;
  const char byte = 0;
  const ssize_t written = write(target, &byte, 1);
  (void)written;  // a full pipe wakes its reader already
}

std::int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Whether the terminal is this process's to use now: it is in the
// terminal's foreground process group, or the terminal is not its
// controlling terminal at all (started under setsid on a terminal), where
// no job control takes the terminal from it.
bool inForeground() {
  const int fd = gShared.outputFd >= 0 ? gShared.outputFd : gShared.inputFd;
  if (fd < 0) return false;
  const pid_t group = tcgetpgrp(fd);
  if (group < 0) return errno == ENOTTY;
  return group == getpgrp();
}

// Keys typed but not yet read, taken from the terminal before a suspend
// gives it back: kept, in order, as far as there is room, and the rest
// dropped, so that the shell never runs what was typed to the program.
void keepTypedInput() {
  // Raw mode reads return at once; what comes back is kept in order.
  for (;;) {
    const std::size_t kept = gShared.keptLength.load();
    if (kept == sizeof gShared.kept) break;
    const ssize_t n = read(gShared.inputFd, gShared.kept + kept, sizeof gShared.kept - kept);
    if (n <= 0) break;
    gShared.keptLength.store(kept + static_cast<std::size_t>(n));
  }
  tcflush(gShared.inputFd, TCIFLUSH);
}

// The terminal as it was found: the cursor at the start of a blank line at
// the bottom, shown in its shape, default attributes and keypad mode, the
// settings of start. Keys typed but not read are kept first when
// `keepInput` (a suspend).
void giveBack(bool keepInput) {
  gShared.givenBack.store(true);
  const std::int64_t deadline = monotonicNs() + kHelperOutputWaitNs;
  while (gShared.helperWriting.load() && monotonicNs() < deadline) {
  }
  const bool rawSet = gShared.rawSet.load();
  if (keepInput && rawSet) keepTypedInput();
  if (gShared.outputFd >= 0) {
    char text[96];
    std::size_t length = 0;
    signal_safe::appendText(text, length, sizeof text, "\x1b[");
    signal_safe::appendNumber(text, length, sizeof text, gShared.bottomRow.load());
    signal_safe::appendText(text, length, sizeof text, ";1H");
    signal_safe::appendText(text, length, sizeof text, {gShared.resetText, gShared.resetLength});
    signal_safe::writeBriefly(gShared.outputFd, text, length);
  }
  if (rawSet) {
    tcsetattr(gShared.inputFd, TCSANOW, &gShared.original);
    gShared.rawSet.store(false);
  }
}

extern "C" void onInterrupt(int) {
  const int savedErrno = errno;
  gShared.interrupts.fetch_add(1);
  wake(gShared.wakeFd);
  errno = savedErrno;
}

extern "C" void onResize(int) {
  const int savedErrno = errno;
  gShared.resized.store(true);
  gShared.repaint.store(true);
  wake(gShared.wakeFd);
  wake(gShared.pacerWakeFd);
  errno = savedErrno;
}

extern "C" void onStop(int sig) {
  const int savedErrno = errno;
  if (StopRequest::request(sig) && gShared.nudgeReady.load()) {
    itimerspec every{};
    every.it_interval.tv_nsec = kNudgeIntervalNs;
    every.it_value.tv_nsec = kNudgeIntervalNs;
    timer_settime(gShared.nudgeTimer, 0, &every, nullptr);
  }
  wake(gShared.wakeFd);
  wake(gShared.pacerWakeFd);
  errno = savedErrno;
}

extern "C" void onNudge(int) {
  // Nothing: the signal only makes a blocked call return EINTR.
}

extern "C" void onSuspend(int) {
  const int savedErrno = errno;
  // A process in the background does not own the terminal; it only stops.
  if (gShared.armed.load() && !gShared.givenBack.load() && inForeground()) giveBack(true);
  raise(SIGSTOP);
  // Continued: SIGCONT, waiting in this handler's mask, acts next.
  errno = savedErrno;
}

extern "C" void onContinue(int) {
  const int savedErrno = errno;
  if (gShared.armed.load() && inForeground()) {
    // Also after a stop that this program did not see (SIGSTOP): the shell
    // may have changed the settings meanwhile.
    if (gShared.rawWanted.load() && gShared.inputFd >= 0 &&
        tcsetattr(gShared.inputFd, TCSANOW, &gShared.raw) == 0) {
      gShared.rawSet.store(true);
    }
    gShared.givenBack.store(false);
    // The window may have changed its size while the process was stopped
    // (its resize signal went to the shell): the size is read again.
    gShared.resized.store(true);
    gShared.repaint.store(true);
    wake(gShared.wakeFd);
    wake(gShared.pacerWakeFd);
  }
  errno = savedErrno;
}

extern "C" void onCrash(int sig) {
  if (gShared.armed.exchange(false)) giveBack(false);
  // Hand the signal to whoever had it before (the default action, or a
  // sanitizer's report), so the parent sees the real cause.
  struct sigaction previous = gShared.previous[sig];
  if (previous.sa_handler == SIG_IGN || previous.sa_handler == onCrash) {
    previous.sa_handler = SIG_DFL;
    previous.sa_flags = 0;
  }
  sigaction(sig, &previous, nullptr);
  raise(sig);
}

// --- Outside handlers. ---

bool isDefault(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

void replace(int sig, void (*handler)(int), int flags, const sigset_t& mask) {
  struct sigaction action{};
  action.sa_handler = handler;
  action.sa_flags = flags;
  action.sa_mask = mask;
  if (sigaction(sig, &action, nullptr) == 0) gShared.replaced[sig] = true;
}

sigset_t setOf(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : signals) sigaddset(&set, sig);
  return set;
}

void createNudgeTimer() {
  sigevent event{};
  event.sigev_signo = kNudgeSignal;
#ifdef SIGEV_THREAD_ID
  // To this thread, which runs the program; a process-wide signal could be
  // taken by another thread of a test program.
  event.sigev_notify = SIGEV_THREAD_ID;
  event._sigev_un._tid = gettid();
#else
  event.sigev_notify = SIGEV_SIGNAL;
#endif
  gShared.nudgeReady.store(timer_create(CLOCK_MONOTONIC, &event, &gShared.nudgeTimer) == 0);
}

// Repeats tcsetattr while a signal interrupts it; once a stop is pending
// the settings are set at once instead of after the output has drained,
// which a terminal that does not read may never do.
bool setAttributes(int fd, const struct termios& attributes) {
  for (;;) {
    const int when = StopRequest::pending() ? TCSANOW : TCSADRAIN;
    if (tcsetattr(fd, when, &attributes) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// The state that the handlers share with the program, set afresh for a run;
// the handlers act on it once it is armed.
void shareSetup(const TerminalSignals::Setup& setup) {
  gShared.armed.store(false);
  gShared.inputFd = setup.inputFd;
  gShared.outputFd = setup.outputFd;
  gShared.original = setup.original;
  gShared.raw = setup.raw;
  std::string reset = "\x1b[0m\x1b[2K";
  reset += ScreenRenderer::resetSequence(setup.linuxConsole);
  gShared.resetLength = std::min(reset.size(), sizeof gShared.resetText);
  std::memcpy(gShared.resetText, reset.data(), gShared.resetLength);
  gShared.bottomRow.store(setup.bottomRow);
  gShared.wakeFd.store(setup.wakeFd);
  gShared.pacerWakeFd.store(setup.pacerWakeFd);

  gShared.interrupts.store(0);
  StopRequest::reset();
  gShared.resized.store(false);
  gShared.repaint.store(false);
  gShared.rawWanted.store(false);
  gShared.rawSet.store(false);
  gShared.givenBack.store(false);
  gShared.helperWriting.store(false);
  gShared.keptLength.store(0);
  createNudgeTimer();
  std::fill(std::begin(gShared.replaced), std::end(gShared.replaced), false);
  gShared.armed.store(true);
}

// Puts the program's handlers in place, remembering the actions found.
void takeSignals() {
  auto remember = [](int sig) { sigaction(sig, nullptr, &gShared.previous[sig]); };
  const sigset_t none = setOf({});

  // Ctrl-Break, resizes and resumes need no interrupted calls: the waits
  // that care are woken through the wake pipes. A SIGINT ignored at start
  // stays ignored: a shell ignores it for a job run in the background of a
  // script, so that a Ctrl-C meant for the script's foreground leaves the
  // job alone (typed on the program's own terminal, Ctrl-C is a key).
  remember(SIGINT);
  if (gShared.previous[SIGINT].sa_handler != SIG_IGN)
    replace(SIGINT, onInterrupt, SA_RESTART, none);
  remember(SIGWINCH);
  replace(SIGWINCH, onResize, SA_RESTART, none);
  remember(SIGCONT);
  replace(SIGCONT, onContinue, SA_RESTART, none);
  remember(kNudgeSignal);
  replace(kNudgeSignal, onNudge, 0, none);

  // While one stop handler runs the others wait, and so does SIGCONT, which
  // acts once the handler that stopped the process has returned.
  const sigset_t suspendMask = setOf({SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT});
  for (int sig : kSuspendSignals) {
    remember(sig);
    // Ignored at start (no job control): the run is never stopped.
    if (gShared.previous[sig].sa_handler != SIG_IGN)
      replace(sig, onSuspend, SA_RESTART, suspendMask);
  }

  // No SA_RESTART: a call blocked when the stop comes returns EINTR.
  auto takeStop = [&](int sig) {
    remember(sig);
    if (isDefault(gShared.previous[sig])) replace(sig, onStop, 0, none);
  };
  for (int sig : kStopSignals) takeStop(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) takeStop(sig);

  for (int sig : kCrashSignals) {
    remember(sig);
    replace(sig, onCrash, SA_ONSTACK, none);
  }
}

}  // namespace

void TerminalSignals::install(const Setup& setup) {
  shareSetup(setup);
  crash_stack::setUp();
  takeSignals();
}

void TerminalSignals::uninstall() {
  gShared.armed.store(false);
  gShared.rawWanted.store(false);
  if (gShared.nudgeReady.exchange(false)) timer_delete(gShared.nudgeTimer);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (gShared.replaced[sig]) sigaction(sig, &gShared.previous[sig], nullptr);
    gShared.replaced[sig] = false;
  }
  gShared.wakeFd.store(-1);
  gShared.pacerWakeFd.store(-1);
  crash_stack::takeDown();
}

bool TerminalSignals::enterRawMode() {
  if (gShared.inputFd < 0) return false;
  gShared.rawWanted.store(true);
  if (!setAttributes(gShared.inputFd, gShared.raw)) {
    gShared.rawWanted.store(false);
    return false;
  }
  gShared.rawSet.store(true);
  return true;
}

void TerminalSignals::leaveRawMode() {
  gShared.rawWanted.store(false);
  if (gShared.inputFd < 0 || !gShared.rawSet.load()) return;
  setAttributes(gShared.inputFd, gShared.original);
  gShared.rawSet.store(false);
}

int TerminalSignals::interrupts() noexcept {
  return gShared.interrupts.load();
}

bool TerminalSignals::takeRepaint() noexcept {
  return gShared.repaint.load(std::memory_order_relaxed) && gShared.repaint.exchange(false);
}

bool TerminalSignals::takeResize() noexcept {
  return gShared.resized.load(std::memory_order_relaxed) && gShared.resized.exchange(false);
}

void TerminalSignals::setBottomRow(int row) noexcept {
  gShared.bottomRow.store(row);
}

std::size_t TerminalSignals::takeKeptInput(char* buffer, std::size_t capacity) noexcept {
  const std::size_t kept = gShared.keptLength.load();
  const std::size_t n = std::min(kept, capacity);
  if (n == 0) return 0;
  std::memcpy(buffer, gShared.kept, n);
  std::memmove(gShared.kept, gShared.kept + n, kept - n);
  gShared.keptLength.store(kept - n);
  return n;
}

TerminalSignals::SuspendBlocked::SuspendBlocked() {
  const sigset_t suspend = setOf({SIGTSTP, SIGTTIN, SIGTTOU});
  blocked_ = pthread_sigmask(SIG_BLOCK, &suspend, nullptr) == 0;
}

TerminalSignals::SuspendBlocked::~SuspendBlocked() {
  const sigset_t suspend = setOf({SIGTSTP, SIGTTIN, SIGTTOU});
  if (blocked_) pthread_sigmask(SIG_UNBLOCK, &suspend, nullptr);
}

bool TerminalSignals::inBackground(int fd) noexcept {
  const pid_t group = tcgetpgrp(fd);
  return group >= 0 && group != getpgrp();
}

bool TerminalSignals::stopInBackground(int fd) {
  if (!inBackground(fd) || !gShared.replaced[SIGTTIN] || job_control::groupOrphaned()) return false;
  // To the whole process group, as the system sends it: the job stops, and
  // its shell sees it stopped and continues it with fg. This process's
  // handler stops it (in the background it gives nothing back) and returns
  // once SIGCONT has come; SIGCONT's handler then sets raw mode again if
  // the process has the terminal now.
  kill(0, SIGTTIN);
  return true;
}

void TerminalSignals::giveBackAtOnce() noexcept {
  if (gShared.armed.load() && !gShared.givenBack.load()) giveBack(false);
}

bool TerminalSignals::backgroundWriteStops() noexcept {
  const int fd = gShared.outputFd;
  if (fd < 0 || !inBackground(fd)) return false;
  struct termios settings{};
  if (tcgetattr(fd, &settings) != 0 || (settings.c_lflag & TOSTOP) == 0) return false;
  // Ignored at start, SIGTTOU lets a background write through; an
  // orphaned group is not stopped but refused.
  if (!gShared.replaced[SIGTTOU]) return false;
  if (!job_control::groupOrphaned()) kill(0, SIGTTOU);
  return true;
}

bool TerminalSignals::givenBack() noexcept {
  return gShared.givenBack.load(std::memory_order_relaxed);
}

bool TerminalSignals::beginHelperOutput() noexcept {
  // The helper blocks SIGTTOU, so the system would let its writes through
  // in the background even where the terminal says tostop: it stops the
  // job itself, as the system would stop the main thread there.
  if (backgroundWriteStops()) return false;
  gShared.helperWriting.store(true);
  if (!gShared.givenBack.load()) return true;
  gShared.helperWriting.store(false);
  return false;
}

void TerminalSignals::endHelperOutput() noexcept {
  gShared.helperWriting.store(false);
}

void TerminalSignals::maskHelperThread() {
  sigset_t mask;
  sigfillset(&mask);
  for (int sig : kCrashSignals) sigdelset(&mask, sig);
  sigdelset(&mask, kNudgeSignal);
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
}

void TerminalSignals::nudge(pthread_t thread) noexcept {
  pthread_kill(thread, kNudgeSignal);
}

}  // namespace subforge

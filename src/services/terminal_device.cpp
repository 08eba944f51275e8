#include "services/terminal_device.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "services/failure_transfer.h"

namespace subforge {

namespace {

// State shared with the signal handlers. The handlers only set these flags
// and write one byte to the wake pipe, so that a waiting poll() returns; the
// device acts on the flags in its own calls.
volatile std::sig_atomic_t gInterrupts = 0;  // SIGINTs taken as Ctrl-Break
volatile std::sig_atomic_t gStopSignal = 0;  // the first stopping signal
volatile std::sig_atomic_t gResized = 0;
volatile std::sig_atomic_t gWakeFd = -1;
bool gStopThrown = false;
const TerminalDevice* gActive = nullptr;

// What a crash handler needs to give the terminal back, prepared while the
// device is set up: one write and one tcsetattr, nothing that allocates.
volatile std::sig_atomic_t gEmergencyArmed = 0;
int gEmergencyInputFd = -1;
int gEmergencyOutputFd = -1;
struct termios gEmergencyTermios {};
char gEmergencyText[32];
std::size_t gEmergencyLength = 0;

constexpr int kStopSignals[] = {SIGTERM, SIGHUP};
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr int kAllSignals[] = {SIGINT,  SIGTERM, SIGHUP, SIGWINCH, SIGPIPE,
                               SIGSEGV, SIGABRT, SIGBUS, SIGFPE,   SIGILL};
struct sigaction gOldActions[NSIG];

void wake() {
  const int fd = gWakeFd;
  if (fd >= 0) {
    const char byte = 0;
    const ssize_t written = write(fd, &byte, 1);
    (void)written;  // a full pipe already wakes the waiter
  }
}

extern "C" void onSignal(int sig) {
  const int savedErrno = errno;
  if (sig == SIGWINCH) {
    gResized = 1;
  } else if (sig == SIGINT) {
    gInterrupts = gInterrupts + 1;
  } else if (gStopSignal == 0) {
    gStopSignal = sig;
  }
  wake();
  errno = savedErrno;
}

extern "C" void onCrash(int sig) {
  if (gEmergencyArmed) {
    gEmergencyArmed = 0;
    if (gEmergencyOutputFd >= 0) {
      const ssize_t written = write(gEmergencyOutputFd, gEmergencyText, gEmergencyLength);
      (void)written;
    }
    if (gEmergencyInputFd >= 0) tcsetattr(gEmergencyInputFd, TCSANOW, &gEmergencyTermios);
  }
  // Hand the signal to whoever had it before (the default action, or a
  // sanitizer's report), so the parent sees the real cause.
  struct sigaction previous = gOldActions[sig];
  if (previous.sa_handler == SIG_IGN || previous.sa_handler == onCrash) {
    previous.sa_handler = SIG_DFL;
    previous.sa_flags = 0;
  }
  sigaction(sig, &previous, nullptr);
  raise(sig);
}

std::int64_t monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// A clock cheap enough to ask on every show() of the distribution pass.
std::int64_t coarseNs() {
  timespec ts{};
#ifdef CLOCK_MONOTONIC_COARSE
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
#else
  clock_gettime(CLOCK_MONOTONIC, &ts);
#endif
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The locale that decides the character set: LC_ALL, LC_CTYPE or LANG, the
// first that is set and not empty.
std::string_view localeName() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

// Whether a locale name such as "en_US.UTF-8" or "de_DE.utf8" names UTF-8.
bool namesUtf8(std::string_view locale) {
  const std::size_t dot = locale.find('.');
  if (dot == std::string_view::npos) return false;
  std::string codeset;
  for (char c : locale.substr(dot + 1, locale.find('@', dot) - dot - 1))
    if (c != '-') codeset += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return codeset == "utf8";
}

bool setAttributes(int fd, const struct termios& attributes) {
  // TCSADRAIN: output already written is shown first, and type-ahead is
  // kept (TCSAFLUSH would drop keys typed before the switch).
  while (tcsetattr(fd, TCSADRAIN, &attributes) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd out{fd, POLLOUT, 0};
      poll(&out, 1, -1);
    } else {
      // The output is gone (a closed pipe, a hung-up terminal); the console
      // cannot fail, so what it wrote is lost.
      return;
    }
  }
}

}  // namespace

TerminalDevice::Options TerminalDevice::optionsFromEnvironment() {
  Options options;
  const char* term = std::getenv("TERM");
  const std::string_view name = term != nullptr ? term : "";
  options.linuxConsole = name == "linux" || name.starts_with("linux-");

  // The user's character set, learnt without leaving the program in the
  // user's locale (the program's own texts are bytes of its code page).
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    options.utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  } else {
    // The locale named is not installed: its name still tells the
    // character set the terminal was set up for.
    options.utf8 = namesUtf8(localeName());
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  return options;
}

std::unique_ptr<TerminalDevice> TerminalDevice::open() {
  return std::make_unique<TerminalDevice>(STDIN_FILENO, STDOUT_FILENO, optionsFromEnvironment());
}

TerminalDevice::TerminalDevice(int inputFd, int outputFd, Options options)
    : inputFd_(inputFd),
      outputFd_(outputFd),
      options_(options),
      inputIsTerminal_(isatty(inputFd) == 1),
      outputIsTerminal_(isatty(outputFd) == 1),
      renderer_(ScreenRenderer::Options{options.utf8, options.linuxConsole}),
      lastFrameNs_(coarseNs() - 2 * kFrameIntervalNs) {
  if (gActive != nullptr) throw std::logic_error("another terminal device is active");

  winsize size{};
  if (outputIsTerminal_ && ioctl(outputFd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 &&
      size.ws_col > 0) {
    rows_ = size.ws_row;
    columns_ = size.ws_col;
  }
  renderer_.resize(rows_, columns_);

  decoderOptions_.utf8 = options_.utf8;
  const bool haveOriginal = inputIsTerminal_ && tcgetattr(inputFd_, &original_) == 0;
  if (haveOriginal) {
    const unsigned char erase = original_.c_cc[VERASE];
    if (erase == 8 || erase == 127) decoderOptions_.eraseByte = erase;
  }
  decoder_ = KeyDecoder(decoderOptions_);

  int wake[2];
  if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) == 0) {
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
  }

  gInterrupts = 0;
  gStopSignal = 0;
  gResized = 0;
  gStopThrown = false;
  installSignalHandlers();
  if (haveOriginal) enterRawMode();
  gActive = this;

  const std::string reset = ScreenRenderer::resetSequence(options_.linuxConsole);
  gEmergencyLength = std::min(reset.size(), sizeof gEmergencyText);
  std::memcpy(gEmergencyText, reset.data(), gEmergencyLength);
  gEmergencyOutputFd = outputIsTerminal_ ? outputFd_ : -1;
  gEmergencyInputFd = rawMode_ ? inputFd_ : -1;
  gEmergencyTermios = original_;
  gEmergencyArmed = 1;

  if (outputIsTerminal_) startFlusher();
}

TerminalDevice::~TerminalDevice() {
  restore();
  if (wakeRead_ >= 0) close(wakeRead_);
  if (wakeWrite_ >= 0) close(wakeWrite_);
}

int TerminalDevice::pendingSignal() noexcept {
  return gStopSignal;
}

// Raw mode and its undoing, mirror images of each other: keys arrive one by
// one, unechoed, with Ctrl-C, Ctrl-S, Ctrl-Q, Ctrl-V and Enter as the bytes
// typed; reads return at once (the device waits in poll()).
void TerminalDevice::enterRawMode() {
  struct termios raw = original_;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  rawMode_ = setAttributes(inputFd_, raw);
}

void TerminalDevice::leaveRawMode() {
  if (!rawMode_) return;
  setAttributes(inputFd_, original_);
  rawMode_ = false;
}

// Handlers keep SA_RESTART, so that the file and stream calls of the rest of
// the program never see EINTR; the device's own waits are woken through the
// wake pipe instead.
void TerminalDevice::installSignalHandlers() {
  gWakeFd = wakeWrite_;
  for (int sig : kAllSignals) sigaction(sig, nullptr, &gOldActions[sig]);

  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = onSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGWINCH, &action, nullptr);
  // A stop signal that the caller ignores stays ignored (nohup).
  for (int sig : kStopSignals)
    if (gOldActions[sig].sa_handler != SIG_IGN) sigaction(sig, &action, nullptr);

  // A reader that went away must not kill the program before it has given
  // the terminal back; the write then fails and is dropped.
  action.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &action, nullptr);

  action.sa_handler = onCrash;
  action.sa_flags = SA_ONSTACK;
  for (int sig : kCrashSignals) sigaction(sig, &action, nullptr);
}

void TerminalDevice::removeSignalHandlers() {
  for (int sig : kAllSignals) sigaction(sig, &gOldActions[sig], nullptr);
  gWakeFd = -1;
}

void TerminalDevice::checkStop() {
  if (gStopSignal != 0 && !gStopThrown) {
    gStopThrown = true;
    throw SignalStop{gStopSignal};
  }
}

// The flusher draws a frame that the rate limit held back once its time has
// come, so that the terminal does not stay behind while the program is busy
// without calling the device (reading a slow file, say). It takes no signals
// sent to the process: they keep interrupting the program's own thread. A
// crash of its own still reaches the crash handler.
void TerminalDevice::startFlusher() {
  sigset_t blocked;
  sigset_t previous;
  sigfillset(&blocked);
  for (int sig : kCrashSignals) sigdelset(&blocked, sig);
  pthread_sigmask(SIG_SETMASK, &blocked, &previous);
  try {
    flusher_ = std::thread([this] { runFlusher(); });
  } catch (const std::system_error&) {
    // Without the thread a held-back frame waits for the next drawing call.
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void TerminalDevice::stopFlusher() {
  if (!flusher_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(drawing_);
    stopFlusher_ = true;
  }
  frameDue_.notify_one();
  flusher_.join();
}

// While the program keeps calling show(), show() draws each frame itself
// when its time has come; the flusher only stands by. It draws a frame held
// back once half a frame's time has passed after the frame was due without
// a frame drawn, and it is woken by show() only when it has gone idle.
void TerminalDevice::runFlusher() {
#ifdef CLONE_FILES
  // A descriptor table of its own, a copy of the program's: while a thread
  // shares the table, the kernel takes references on the open file for
  // every call that names a descriptor, and the distribution pass's calls
  // for every record get dearer. The copy keeps the output, the only
  // descriptor this thread uses. Without it, the table stays shared.
  unshare(CLONE_FILES);
#endif
  std::unique_lock<std::mutex> lock(drawing_);
  for (;;) {
    if (stopFlusher_) return;
    if (!deferred_) {
      flusherIdle_ = true;
      frameDue_.wait(lock, [this] { return stopFlusher_ || deferred_; });
      flusherIdle_ = false;
      continue;
    }
    const std::int64_t lastFrame = lastFrameNs_.load(std::memory_order_relaxed);
    const std::int64_t left = lastFrame + kFrameIntervalNs + kFrameIntervalNs / 2 - coarseNs();
    if (left > 0) {
      // Woken early (the end, or spuriously), everything is checked again;
      // a frame drawn meanwhile starts the time again. The coarse clock is
      // not asked after the wait: it may lag a tick and send it round again.
      if (frameDue_.wait_for(lock, std::chrono::nanoseconds(left)) != std::cv_status::timeout ||
          lastFrameNs_.load(std::memory_order_relaxed) != lastFrame)
        continue;
    }
    drawDeferred();
  }
}

void TerminalDevice::drawDeferred() {
  if (!deferred_) return;
  deferred_ = false;
  lastFrameNs_.store(coarseNs(), std::memory_order_relaxed);
  renderer_.render(deferredScreen_, deferredCursor_, output_);
  flushOutput();
}

bool TerminalDevice::takeResize() {
  if (gResized == 0) return false;
  gResized = 0;
  if (!outputIsTerminal_) return false;
  winsize size{};
  if (ioctl(outputFd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    renderer_.resize(size.ws_row, size.ws_col);
  } else {
    renderer_.invalidate();
  }
  return true;
}

void TerminalDevice::repaintAfterResize() {
  if (gResized == 0) return;
  std::lock_guard<std::mutex> lock(drawing_);
  if (!takeResize()) return;
  renderer_.repaint(output_);
  flushOutput();
}

void TerminalDevice::takeDecodedKeys() {
  while (decoder_.hasKey()) keys_.push_back(KeyPress{decoder_.takeKey()});
}

void TerminalDevice::pumpTerminal() {
  // Interrupts counted before the bytes are read come after them: the keys
  // typed before the Ctrl-Break are already in the terminal's queue.
  const int interrupts = gInterrupts;
  unsigned char buffer[256];
  while (!inputEnded_) {
    pollfd in{inputFd_, POLLIN, 0};
    const int ready = poll(&in, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) break;
    if (ready > 0 && (in.revents & POLLIN) == 0 && (in.revents & (POLLHUP | POLLERR)) == 0) break;
    const ssize_t n = read(inputFd_, buffer, sizeof buffer);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i) decoder_.push(buffer[i]);
      lastByteMs_ = monotonicMs();
      takeDecodedKeys();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // Readable without a byte, or an error: the terminal has hung up.
    inputEnded_ = true;
  }
  if (decoder_.pending() &&
      (inputEnded_ || monotonicMs() - lastByteMs_ >= KeyDecoder::kEscapeTimeoutMs)) {
    decoder_.timeout();
    takeDecodedKeys();
  }
  for (; interruptsSeen_ < interrupts; ++interruptsSeen_) keys_.push_back(KeyPress{"", true});
}

void TerminalDevice::waitForInput(int timeoutMs) {
  pollfd fds[2] = {{inputFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
  const int count = wakeRead_ >= 0 ? 2 : 1;
  if (poll(fds, count, timeoutMs) > 0 && count == 2 && (fds[1].revents & POLLIN) != 0) {
    char drain[64];
    while (read(wakeRead_, drain, sizeof drain) > 0) {
    }
  }
}

std::optional<KeyPress> TerminalDevice::readKey(bool wait) {
  checkStop();
  {
    // A script reading the program's output sees the prompt before the wait.
    std::lock_guard<std::mutex> lock(drawing_);
    flushOutput();
  }
  if (!inputIsTerminal_) return readStreamByte();
  for (;;) {
    repaintAfterResize();
    pumpTerminal();
    if (!keys_.empty()) {
      KeyPress key = std::move(keys_.front());
      keys_.pop_front();
      return key;
    }
    if (inputEnded_) throw InputEnded{};
    if (!wait) return std::nullopt;
    int timeoutMs = -1;
    if (decoder_.pending()) {
      const std::int64_t left = lastByteMs_ + KeyDecoder::kEscapeTimeoutMs - monotonicMs();
      timeoutMs = static_cast<int>(std::clamp<std::int64_t>(left, 0, KeyDecoder::kEscapeTimeoutMs));
    }
    waitForInput(timeoutMs);
    checkStop();
  }
}

std::optional<KeyPress> TerminalDevice::readStreamByte() {
  for (;;) {
    // A SIGINT is the Ctrl-Break key here too; it comes before the bytes
    // that are still to be read.
    if (interruptsSeen_ < gInterrupts) {
      ++interruptsSeen_;
      return KeyPress{"", true};
    }
    if (streamPos_ < stream_.size()) break;
    if (!fillStream(true)) throw InputEnded{};
  }
  const char byte = stream_[streamPos_++];
  if (streamPos_ == stream_.size()) {
    stream_.clear();
    streamPos_ = 0;
  }
  return KeyPress{std::string(1, byte)};
}

bool TerminalDevice::fillStream(bool wait) {
  char buffer[4096];
  while (!inputEnded_) {
    pollfd in{inputFd_, POLLIN, 0};
    const int ready = poll(&in, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (!wait) return false;
      waitForInput(-1);
      checkStop();
      repaintAfterResize();
      if (interruptsSeen_ < gInterrupts) return true;  // a Ctrl-Break to deliver
      continue;
    }
    const ssize_t n = read(inputFd_, buffer, sizeof buffer);
    if (n > 0) {
      stream_.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait) return false;
      waitForInput(-1);
      checkStop();
      if (interruptsSeen_ < gInterrupts) return true;
      continue;
    }
    inputEnded_ = true;
  }
  return false;
}

bool TerminalDevice::keyWaiting() {
  checkStop();
  if (!inputIsTerminal_) return streamPos_ < stream_.size() || fillStream(false);
  pumpTerminal();
  return !keys_.empty();
}

void TerminalDevice::discardKeys() {
  if (!inputIsTerminal_) return;
  keys_.clear();
  decoder_ = KeyDecoder(decoderOptions_);
  interruptsSeen_ = gInterrupts;
  tcflush(inputFd_, TCIFLUSH);
}

void TerminalDevice::show(const Screen& screen, CursorShape cursor, bool now) {
  checkStop();
  if (!outputIsTerminal_) return;
  const std::int64_t time = coarseNs();
  if (!now && gResized == 0 &&
      time - lastFrameNs_.load(std::memory_order_relaxed) < kFrameIntervalNs) {
    // Held back: drawn by the next show() once its time has come, or by
    // the flusher if no such call comes.
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(drawing_);
      deferredScreen_ = screen;
      deferredCursor_ = cursor;
      wake = !deferred_ && flusherIdle_;
      deferred_ = true;
    }
    if (wake) frameDue_.notify_one();
    return;
  }
  std::lock_guard<std::mutex> lock(drawing_);
  deferred_ = false;
  lastFrameNs_.store(time, std::memory_order_relaxed);
  takeResize();
  renderer_.render(screen, cursor, output_);
  flushOutput();
}

void TerminalDevice::writeStream(std::string_view bytes) {
  checkStop();
  std::lock_guard<std::mutex> lock(drawing_);
  output_.append(bytes);
  if (outputIsTerminal_) {
    // Bytes the renderer did not send: the terminal's picture is unknown.
    renderer_.invalidate();
    flushOutput();
  } else if (output_.size() >= kStreamFlushBytes) {
    flushOutput();
  }
}

void TerminalDevice::bell() {
  checkStop();
  std::lock_guard<std::mutex> lock(drawing_);
  drawDeferred();
  output_ += '\a';
  flushOutput();
}

void TerminalDevice::flushOutput() {
  if (output_.empty()) return;
  writeAll(outputFd_, output_);
  output_.clear();
}

void TerminalDevice::restore() {
  if (restored_) return;
  restored_ = true;
  stopFlusher();
  {
    std::lock_guard<std::mutex> lock(drawing_);
    gEmergencyArmed = 0;
    if (outputIsTerminal_) {
      drawDeferred();
      renderer_.finish(output_);
    }
    flushOutput();
  }
  leaveRawMode();
  removeSignalHandlers();
  if (gActive == this) gActive = nullptr;
}

}  // namespace subforge

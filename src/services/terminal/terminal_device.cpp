// SPDX-License-Identifier: MIT
#include "services/terminal/terminal_device.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "services/base/stop_request.h"
#include "services/base/write_fully.h"
#include "services/console/screen.h"
#include "services/failures/failure_transfer.h"
#include "services/terminal/terminal_signals.h"

namespace subforge {

namespace {

bool gActive = false;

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

// The run's settings: keys arrive one by one, unechoed, with Ctrl-C,
// Ctrl-S, Ctrl-Q, Ctrl-V, Ctrl-Z and Enter as the bytes typed; reads
// return at once (the device waits in poll()). Output is left alone.
struct termios rawSettings(const struct termios& original) {
  struct termios raw = original;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  return raw;
}

// Inside a catch: whether the exception is a thread that could not be
// started for want of resources.
bool threadRefused() {
  try {
    throw;
  } catch (const std::system_error& error) {
    return error.code() == std::errc::resource_unavailable_try_again;
  } catch (...) {
    return false;
  }
}

}  // namespace

TerminalDevice::Options TerminalDevice::optionsFromEnvironment() {
  Options options;
  const char* term = std::getenv("TERM");
  const std::string_view name = term != nullptr ? term : "";
  options.linuxConsole = name == "linux" || name.starts_with("linux-");
  options.putty = name.starts_with("putty");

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

void TerminalDevice::ensureStandardDescriptors() {
  // In order, so that each open takes the lowest free number, the closed one.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    FileDescriptor opened(::open("/dev/null", O_RDWR));
    if (opened.get() == fd)
      opened.release();  // it took the free number: it stays open
    else if (opened.valid())
      dup2(opened.get(), fd);
  }
}

std::unique_ptr<TerminalDevice> TerminalDevice::open() {
  ensureStandardDescriptors();
  return std::make_unique<TerminalDevice>(STDIN_FILENO, STDOUT_FILENO, optionsFromEnvironment());
}

TerminalDevice::TerminalDevice(int inputFd, int outputFd, Options options)
    : inputFd_(inputFd),
      outputFd_(outputFd),
      options_(options),
      inputIsTerminal_(isatty(inputFd) == 1),
      outputIsTerminal_(isatty(outputFd) == 1) {
  if (gActive) throw std::logic_error("another terminal device is active");

  winsize size{};
  if (outputIsTerminal_ && ioctl(outputFd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 &&
      size.ws_col > 0) {
    rows_ = size.ws_row;
    columns_ = size.ws_col;
  }

  KeyDecoder::Options decoding;
  decoding.utf8 = options_.utf8;
  decoding.puttyCursorKeys = options_.putty;
  TerminalSignals::Setup setup;
  const bool haveOriginal = inputIsTerminal_ && tcgetattr(inputFd_, &setup.original) == 0;
  if (haveOriginal) {
    const unsigned char erase = setup.original.c_cc[VERASE];
    if (erase == 8 || erase == 127) decoding.eraseByte = erase;
    setup.inputFd = inputFd_;
    setup.raw = rawSettings(setup.original);
  }

  int wake[2];
  if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) == 0) {
    wakeRead_ = FileDescriptor(wake[0]);
    wakeWrite_ = FileDescriptor(wake[1]);
  }
  input_ = std::make_unique<TerminalInput>(inputFd_, inputIsTerminal_, decoding, wakeRead_.get());
  if (outputIsTerminal_) {
    pacer_ = std::make_unique<FramePacer>(
        outputFd_, ScreenRenderer::Options{options_.utf8, options_.linuxConsole, !options_.putty},
        rows_, columns_);
    setup.outputFd = outputFd_;
    setup.pacerWakeFd = pacer_->wakeFd();
  }
  setup.linuxConsole = options_.linuxConsole;
  setup.bottomRow = std::min(rows_, Screen::kDefaultRows);
  setup.wakeFd = wakeWrite_.get();

  TerminalSignals::install(setup);
  gActive = true;
  if (haveOriginal) TerminalSignals::enterRawMode();
  try {
    if (pacer_) pacer_->start();
  } catch (...) {
    // No thread for the pacer: the terminal is given back before the
    // failure goes on. A thread refused for want of resources (no memory
    // for its stack) is out of memory.
    TerminalSignals::leaveRawMode();
    TerminalSignals::uninstall();
    gActive = false;
    if (threadRefused()) throw std::bad_alloc();
    throw;
  }
}

TerminalDevice::~TerminalDevice() {
  restore();
  pacer_.reset();
}

int TerminalDevice::pendingSignal() noexcept {
  return StopRequest::signal();
}

void TerminalDevice::afterWake() {
  // A key wait never outlasts a stop, also one that was acted on before.
  if (int sig = StopRequest::signal()) {
    StopRequest::actOn();
    throw RunEnd::signal(sig);
  }
  if (pacer_) pacer_->repaintIfWanted();
}

std::optional<KeyPress> TerminalDevice::readKey(bool wait) {
  StopRequest::actOn();
  if (wait && StopRequest::pending()) afterWake();
  // A script reading the program's output sees the prompt before the wait.
  flushStream();
  return input_->read(wait, [this] { afterWake(); });
}

bool TerminalDevice::keyWaiting() {
  StopRequest::actOn();
  return input_->keyWaiting();
}

void TerminalDevice::discardKeys() {
  input_->discard();
}

void TerminalDevice::show(const Screen& screen, CursorShape cursor, bool now) {
  StopRequest::actOn();
  if (!pacer_) return;
  if (now) {
    pacer_->draw(screen, cursor);
  } else {
    pacer_->offer(screen, cursor);
  }
}

void TerminalDevice::writeStream(std::string_view bytes) {
  StopRequest::actOn();
  stream_.append(bytes);
  if (stream_.size() >= kStreamFlushBytes) flushStream();
}

void TerminalDevice::bell() {
  StopRequest::actOn();
  if (pacer_) {
    pacer_->bell();
  } else {
    stream_ += '\a';
    flushStream();
  }
}

void TerminalDevice::writeStartupMessage(std::string_view message) {
  // Written in parts, so that no memory is needed: the message may be that
  // there is none.
  constexpr std::string_view kLineEnd = "\r\n";
  if (pacer_) {
    // Nothing of the screen is drawn: the message goes straight to the
    // terminal, which keeps what it showed.
    writeFully(outputFd_, kLineEnd);
    writeFully(outputFd_, message);
    writeFully(outputFd_, kLineEnd);
  } else {
    // What the stream holds comes first; the message does not go through
    // it, whose growth could need memory.
    flushStream();
    for (std::string_view part : {kLineEnd, message, kLineEnd}) {
      if (!streamGone_) streamGone_ = writeFully(outputFd_, part) != WriteResult::Done;
    }
  }
}

void TerminalDevice::pause(std::chrono::milliseconds time) {
  std::this_thread::sleep_for(time);
}

void TerminalDevice::flushStream() {
  if (stream_.empty()) return;
  if (!streamGone_) streamGone_ = writeFully(outputFd_, stream_) != WriteResult::Done;
  stream_.clear();
}

void TerminalDevice::restore() {
  if (restored_) return;
  restored_ = true;
  const bool bySignal = StopRequest::pending();
  if (pacer_) {
    try {
      pacer_->finish(bySignal);
    } catch (const std::bad_alloc&) {
      // No memory to draw the last frame: the terminal is given back as it
      // stands, with the cursor on a line of its own at the bottom.
      TerminalSignals::giveBackAtOnce();
    }
  }
  flushStream();
  TerminalSignals::leaveRawMode();
  TerminalSignals::uninstall();
  gActive = false;
}

}  // namespace subforge

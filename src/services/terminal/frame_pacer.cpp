// SPDX-License-Identifier: MIT
#include "services/terminal/frame_pacer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>

#include "services/base/stop_request.h"
#include "services/terminal/terminal_signals.h"

namespace subforge {

namespace {

std::int64_t steadyNs() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

void drainPipe(int fd) {
  char bytes[64];
  while (read(fd, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

FramePacer::FramePacer(int outputFd, ScreenRenderer::Options options, int terminalRows,
                       int terminalColumns)
    : outputFd_(outputFd), renderer_(options, terminalRows, terminalColumns) {
  int wake[2];
  if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) == 0) {
    wakeRead_ = FileDescriptor(wake[0]);
    wakeWrite_ = FileDescriptor(wake[1]);
  }
}

FramePacer::~FramePacer() {
  stopHelper();
}

void FramePacer::start() {
  if (!wakeRead_.valid() || helper_.joinable()) return;
  // The helper starts with every signal waiting, so that none reaches it
  // before it has set its own mask.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    helper_ = std::thread([this] { run(); });
  } catch (...) {
    // Refused (a process limit, no memory for its stack): the failure goes
    // on to the device, which gives the terminal back.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void FramePacer::stopHelper() {
  if (!helper_.joinable()) return;
  stopping_.store(true);
  const char byte = 0;
  const ssize_t written = write(wakeWrite_.get(), &byte, 1);
  (void)written;
  // The helper may be in a write to a terminal that does not drain; once a
  // stop is pending it is nudged out of it.
  while (!helperDone_.load()) {
    if (StopRequest::pending()) TerminalSignals::nudge(helper_.native_handle());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  helper_.join();
}

void FramePacer::run() {
  TerminalSignals::maskHelperThread();
  bool pending = false;  // an offered frame waits for its time
  std::int64_t dueNs = 0;
  for (;;) {
    int timeoutMs = -1;
    if (pending) {
      const std::int64_t leftNs = dueNs - steadyNs();
      timeoutMs = leftNs <= 0 ? 0 : static_cast<int>((leftNs + 999'999) / 1'000'000);
    } else {
      // Idle until an offer wakes the helper; an offer that came before
      // the flag was set is seen here.
      helperIdle_.store(true);
      if ((middle_.load() & kFresh) != 0) timeoutMs = 0;
    }
    if (bellOwed_.load()) {
      const std::int64_t bellLeftNs = lastBellNs_.load() + kFrameIntervalNs - steadyNs();
      const int bellMs = bellLeftNs <= 0 ? 0 : static_cast<int>((bellLeftNs + 999'999) / 1'000'000);
      timeoutMs = timeoutMs < 0 ? bellMs : std::min(timeoutMs, bellMs);
    }
    if (timeoutMs != 0) {
      pollfd wake{wakeRead_.get(), POLLIN, 0};
      poll(&wake, 1, timeoutMs);
      drainPipe(wakeRead_.get());
    }
    helperIdle_.store(false);
    if (stopping_.load()) break;

    const std::int64_t now = steadyNs();
    if (!pending && (middle_.load() & kFresh) != 0) {
      // The first change not yet drawn: its frame is drawn one interval on,
      // when the screen that it began is built.
      pending = true;
      dueNs = now + kFrameIntervalNs;
    }
    const bool repaintWanted = TerminalSignals::takeRepaint();
    const bool frameDue = pending && now >= dueNs;
    const bool bellDue = bellOwed_.load() && now - lastBellNs_.load() >= kFrameIntervalNs;
    if (!repaintWanted && !frameDue && !bellDue) continue;
    std::lock_guard<std::mutex> lock(drawing_);
    if (repaintWanted) repaint(nullptr, CursorShape::Hidden, 0);
    if (frameDue) {
      drawOffered();
      pending = false;
    }
    if (bellDue && bellOwed_.exchange(false)) {
      output_ += '\a';
      lastBellNs_.store(now);
    }
    flush(true);
  }
  helperDone_.store(true);
}

std::unique_lock<std::mutex> FramePacer::lockForMain() {
  // The helper holds the lock only while it draws a frame, so the lock is
  // nearly always free; when it is not, it is asked for again and again
  // (a blocked lock could not be ended by a stop).
  constexpr auto kRetry = std::chrono::microseconds(200);
  constexpr int kRetriesOnceStopped = 750;  // 150 ms
  std::unique_lock<std::mutex> lock(drawing_, std::try_to_lock);
  int stoppedRetries = 0;
  while (!lock.owns_lock()) {
    std::this_thread::sleep_for(kRetry);
    if (StopRequest::pending()) {
      // The helper is stuck in a write to a terminal that does not drain:
      // it is nudged out of it every 10 ms, and the main thread goes on
      // without the lock once the stop has waited long enough.
      if (++stoppedRetries % 50 == 0 && helper_.joinable())
        TerminalSignals::nudge(helper_.native_handle());
      if (stoppedRetries >= kRetriesOnceStopped) break;
    }
    if (lock.try_lock()) break;
  }
  return lock;
}

void FramePacer::offer(const Screen& screen, CursorShape cursor) {
  Frame& frame = frames_[back_];
  frame.screen = screen;
  frame.cursor = cursor;
  frame.sequence = ++sequence_;
  back_ = middle_.exchange(back_ | kFresh) & kSlotMask;
  wakeHelper();
}

void FramePacer::wakeHelper() {
  if (helperIdle_.load()) {
    helperIdle_.store(false);
    const char byte = 0;
    const ssize_t written = write(wakeWrite_.get(), &byte, 1);
    (void)written;
  }
}

void FramePacer::draw(const Screen& screen, CursorShape cursor) {
  std::unique_lock<std::mutex> lock = lockForMain();
  if (!lock.owns_lock()) return;
  const std::uint64_t sequence = ++sequence_;
  if (TerminalSignals::takeRepaint()) {
    repaint(&screen, cursor, sequence);
  } else {
    render(screen, cursor, sequence);
  }
  flush(false);
}

void FramePacer::repaintIfWanted() {
  std::unique_lock<std::mutex> lock = lockForMain();
  if (!lock.owns_lock() || !TerminalSignals::takeRepaint()) return;
  repaint(nullptr, CursorShape::Hidden, 0);
  flush(false);
}

void FramePacer::bell() {
  // Bells closer together than a frame ring once: keys refused one after
  // another (a paste at a prompt) ring once a frame, not once a key. The
  // helper rings a bell held back when its frame has passed.
  const std::int64_t now = steadyNs();
  if (now - lastBellNs_.load() < kFrameIntervalNs) {
    if (!bellOwed_.exchange(true)) wakeHelper();
    return;
  }
  std::unique_lock<std::mutex> lock = lockForMain();
  if (!lock.owns_lock()) return;
  lastBellNs_.store(now);
  bellOwed_.store(false);
  output_ += '\a';
  flush(false);
}

void FramePacer::finish(bool atBottom) {
  stopHelper();
  std::unique_lock<std::mutex> lock = lockForMain();
  if (!lock.owns_lock()) return;
  drawOffered();
  // Frames that the terminal did not take before the stop would come out
  // before the give-back, if ever: they are dropped, which leaves room.
  if (outputStuck_) tcflush(outputFd_, TCOFLUSH);
  renderer_.finish(output_, atBottom);
  flush(false);
}

const FramePacer::Frame* FramePacer::takeOffered() {
  if ((middle_.load() & kFresh) == 0) return nullptr;
  front_ = middle_.exchange(front_) & kSlotMask;
  return &frames_[front_];
}

void FramePacer::render(const Screen& screen, CursorShape cursor, std::uint64_t sequence) {
  renderer_.render(screen, cursor, output_);
  drawnSequence_ = sequence;
}

void FramePacer::drawOffered() {
  const Frame* frame = takeOffered();
  if (frame != nullptr && frame->sequence > drawnSequence_)
    render(frame->screen, frame->cursor, frame->sequence);
}

void FramePacer::repaint(const Screen* newest, CursorShape cursor, std::uint64_t sequence) {
  if (TerminalSignals::takeResize()) {
    winsize size{};
    if (ioctl(outputFd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
      renderer_.resize(size.ws_row, size.ws_col);
      TerminalSignals::setBottomRow(std::min<int>(size.ws_row, Screen::kDefaultRows));
    }
  }
  renderer_.invalidate();
  if (newest != nullptr) {
    render(*newest, cursor, sequence);
    return;
  }
  const Frame* frame = takeOffered();
  if (frame != nullptr && frame->sequence > drawnSequence_) {
    render(frame->screen, frame->cursor, frame->sequence);
  } else {
    renderer_.repaint(output_);
  }
}

void FramePacer::flush(bool helper) {
  if (output_.empty()) return;
  if (outputGone_) {
    output_.clear();
    return;
  }
  // While a handler has given the terminal back (the program is stopped,
  // or runs on in the background), nothing is drawn; the resume repaints.
  const bool allowed =
      helper ? TerminalSignals::beginHelperOutput() : !TerminalSignals::givenBack();
  if (!allowed) {
    output_.clear();
    renderer_.invalidate();
    return;
  }
  const WriteResult result = writeFully(outputFd_, output_);
  if (helper) TerminalSignals::endHelperOutput();
  output_.clear();
  if (result == WriteResult::Stopped) {
    outputStuck_ = true;
    renderer_.invalidate();
  } else if (result == WriteResult::Gone) {
    outputGone_ = true;
  }
}

}  // namespace subforge

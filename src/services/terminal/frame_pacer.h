// SPDX-License-Identifier: MIT
// Frame pacing for a terminal: which states of the screen model reach the
// terminal, and when. The program changes its screen many times while it
// builds one (a clear, then every line) and thousands of times a second
// during the distribution; the terminal gets only finished screens, at most
// one frame per kFrameIntervalNs:
//
// - draw() brings the terminal up to date at once; the console calls it
//   when the program is about to wait for a key, rings the bell or ends.
// - offer() hands over the screen after a change. It is drawn, by a helper
//   thread, once the frame interval has passed since the first change not
//   yet drawn: a clear is never drawn on its own before the lines that
//   follow it, and the terminal still catches up while the program is busy
//   without calling the console (a slow station list). offer() takes no
//   lock and reads no clock: it copies the screen into one of three frames
//   that the main thread and the helper pass between them.
// - After a resize or a resume the terminal is drawn again whole, from the
//   newest screen, by whichever thread comes first.
//
// Every write to the terminal holds one lock and gives up once a stop is
// pending and the terminal does not take the bytes (see writeFully), so
// that a terminal that does not drain cannot hold the program.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "services/base/file_descriptor.h"
#include "services/base/write_fully.h"
#include "services/console/console_device.h"
#include "services/console/screen.h"
#include "services/terminal/screen_renderer.h"

namespace subforge {

class FramePacer {
 public:
  static constexpr std::int64_t kFrameIntervalNs = 25'000'000;

  FramePacer(int outputFd, ScreenRenderer::Options options, int terminalRows, int terminalColumns);
  ~FramePacer();
  FramePacer(const FramePacer&) = delete;
  FramePacer& operator=(const FramePacer&) = delete;

  // The descriptor that wakes the helper (for the signal handlers), -1 if
  // there is none.
  int wakeFd() const noexcept { return wakeWrite_.get(); }
  // Starts the helper thread; throws what the thread's start threw
  // (std::system_error when the system refuses it). Without a started
  // helper an offered screen waits for the next draw().
  void start();

  // Main thread.
  void offer(const Screen& screen, CursorShape cursor);
  void draw(const Screen& screen, CursorShape cursor);
  // Draws everything again at once if a resize or a resume asked for it.
  void repaintIfWanted();
  void bell();
  // Stops the helper, draws the newest screen not drawn yet and hands the
  // terminal back: the cursor shown in its default shape where the screen
  // has it, or, with `atBottom` (an end by a signal), at the start of a
  // blank line at the bottom, row 25 or the terminal's last row.
  void finish(bool atBottom);

 private:
  // One state of the screen, passed from the main thread to the helper.
  struct Frame {
    Screen screen;
    CursorShape cursor = CursorShape::Hidden;
    std::uint64_t sequence = 0;
  };
  static constexpr int kSlotMask = 3;
  static constexpr int kFresh = 4;  // the middle frame is newer than the helper's

  void run();
  void stopHelper();
  // With drawing_ held:
  // The frame the main thread handed over last, if the helper has not yet
  // taken it.
  const Frame* takeOffered();
  void render(const Screen& screen, CursorShape cursor, std::uint64_t sequence);
  // Draws the newest offered frame if nothing newer was drawn.
  void drawOffered();
  // Wakes the helper when it is idle.
  void wakeHelper();
  void repaint(const Screen* newest, CursorShape cursor, std::uint64_t sequence);
  void flush(bool helper);
  // Main thread: the drawing lock, given up on after a while once a stop is
  // pending (the helper then is stuck in a write).
  std::unique_lock<std::mutex> lockForMain();

  const int outputFd_;

  // drawing_ guards everything up to `helper_`.
  std::mutex drawing_;
  ScreenRenderer renderer_;
  std::string output_;
  std::uint64_t drawnSequence_ = 0;
  bool outputStuck_ = false;  // a write gave up for a stop: unsent bytes may be queued
  bool outputGone_ = false;
  int front_ = 1;  // the helper's frame

  std::array<Frame, 3> frames_;
  int back_ = 0;                // main thread: the frame it fills next
  std::uint64_t sequence_ = 0;  // main thread: numbers offered and drawn screens
  std::atomic<int> middle_{2};  // the frame in between, with kFresh

  // When the bell last rang, and whether one was held back since: bells
  // ring at most once a frame, and the helper rings one held back.
  std::atomic<std::int64_t> lastBellNs_{-kFrameIntervalNs};
  std::atomic<bool> bellOwed_{false};

  std::atomic<bool> helperIdle_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> helperDone_{false};
  FileDescriptor wakeRead_;
  FileDescriptor wakeWrite_;
  std::thread helper_;
};

}  // namespace subforge

// SPDX-License-Identifier: MIT
// The request to stop that a terminating signal makes (SIGTERM, SIGHUP,
// SIGQUIT, ...), held at the ground so that the files and the console can
// ask for it without knowing who set it. The terminal's signal handlers set
// it; every retry loop of a blocking call gives up once it is pending, and
// the next safe point of the main thread acts on it by throwing the RunEnd
// of the signal.
#pragma once

#include <atomic>

namespace subforge {

class StopRequest {
 public:
  // Records `signal` as the stop, unless one is pending already; true when
  // this call made the request. Async-signal-safe.
  static bool request(int signal) noexcept;
  // Forgets the request, for a new run. Main thread, no handler installed.
  static void reset() noexcept;

  // The pending stop's signal, or 0.
  static int signal() noexcept { return signal_.load(); }
  static bool pending() noexcept { return signal() != 0; }

  // Throws the RunEnd of a pending stop, the first time it is asked after
  // the request; later it returns, so that the end sequence can still use
  // the files and the terminal. Main thread.
  static void actOn();

 private:
  static_assert(std::atomic<int>::is_always_lock_free, "read inside signal handlers");
  static inline std::atomic<int> signal_{0};
  static inline bool actedOn_ = false;  // main thread only
};

}  // namespace subforge

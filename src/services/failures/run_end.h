// SPDX-License-Identifier: MIT
// How a run ends, and the one exception that carries the end from wherever
// it happens to the run sequence.
#pragma once

#include "services/failures/failure_cause.h"

namespace subforge {

// How a run ends: the normal end; a fatal stop by a failure; the break stop
// (Ctrl-C or Ctrl-Break in an entry); the end of piped input at a key wait;
// a signal that ends the program (SIGTERM, SIGHUP, SIGQUIT, ...), after which
// the end sequence runs and the process ends by that signal.
enum class Ending { Normal, Fatal, Break, InputEnded, Signal };

// The one exception that ends a run, thrown by whatever ends it: a failure
// raised by a service (FailureTransfer::raise), the break stop, a key wait
// whose piped input has ended, a device call after a signal. The run
// sequence catches it (RunSequence::runAndReport); before that only the
// transfer around the distribution pass looks at a fatal one, and the line
// editor at the end of input, which it turns into failure 62.
struct RunEnd {
  Ending how;
  // The failure number of a fatal stop, the signal of a signal stop, else 0.
  int number = 0;
  // What a failure met, where the place that raised it knows.
  FailureCause cause{};

  static RunEnd failure(int number, const FailureCause& cause = {}) noexcept {
    return {Ending::Fatal, number, cause};
  }
  static RunEnd signal(int signal) noexcept { return {Ending::Signal, signal}; }
  static RunEnd inputEnded() noexcept { return {Ending::InputEnded, 0}; }
  static RunEnd breakStop() noexcept { return {Ending::Break, 0}; }
};

// Runs one step of ending the program and tells whether it finished. A
// signal that ends the program cuts the step short, on purpose: the program
// is ending anyway, and the signal is acted on once the terminal is given
// back. Every other ending passes through.
template <typename Step>
bool finishedUnlessSignalled(Step&& step) {
  try {
    step();
    return true;
  } catch (const RunEnd& end) {
    if (end.how != Ending::Signal) throw;
    return false;
  }
}

}  // namespace subforge

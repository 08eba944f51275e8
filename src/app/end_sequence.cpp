// SPDX-License-Identifier: MIT
#include "app/end_sequence.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <string_view>

#include "app/bounded_write.h"
#include "services/console/console.h"
#include "services/failures/failure_transfer.h"
#include "services/files/text_file.h"

namespace subforge {

namespace {

constexpr std::string_view kHitAnyKey = "Hit any key to return to system";
// The short pause before the key wait after a stop, so that a key still held
// down from typing does not end the program before the report can be read.
constexpr std::chrono::milliseconds kPauseBeforeKeyWait{150};

// Closes every channel so that every buffer reaches its file. A failure
// while closing is a fatal stop of its own: its report is written and the
// channels still open are closed; the failed channel is free already.
// Returns how the run ends now.
Ending closeEveryChannel(FailureTransfer& failures, Console& console, TextFile& files,
                         Ending ending) {
  for (;;) {
    try {
      if (finishedUnlessSignalled([&] { files.closeAll(); })) return ending;
      // The signal is acted on once the terminal is back, without a key wait;
      // the channels still open are closed first.
      ending = Ending::Signal;
    } catch (const RunEnd& end) {
      if (end.how != Ending::Fatal) throw;
      failures.keepToTell(end);
      if (ending != Ending::Signal) ending = Ending::Fatal;
      if (!finishedUnlessSignalled(
              [&] { EndSequence::writeReport(console, failures, end.number); }))
        ending = Ending::Signal;
    }
  }
}

// "Hit any key to return to system", a short pause, and one key, which is
// neither echoed nor examined; Ctrl-Break does not count as a key. Piped
// input that has ended ends the wait.
void waitForKeyToReturn(Console& console) {
  try {
    console.lineEnd();
    console.writeText(kHitAnyKey);
    console.flush();
    console.device().pause(kPauseBeforeKeyWait);
    console.discardKeys();
    console.waitKey();
    console.lineEnd();
  } catch (const RunEnd& end) {
    if (end.how != Ending::InputEnded) throw;
  }
}

}  // namespace

void EndSequence::writeReport(Console& console, const FailureTransfer& failures, int number) {
  console.lineEnd();
  console.writeText(FailureTransfer::reportText(number, failures.currentStep()));
  console.lineEnd();
}

void EndSequence::tellCauses(const FailureTransfer& failures, int fd) noexcept {
  // Nobody may be reading standard error (a full pipe): the lines wait for
  // it only so long, and the run ends all the same.
  const WriteDeadline deadline = std::chrono::steady_clock::now() + kLastLinesWait;
  for (const FailureTransfer::ToldFailure& told : failures.toTell()) {
    std::array<char, FailureCause::kLineRoom> line;
    const std::size_t length =
        told.cause.formatLine(kProgramName, FailureTransfer::message(told.number), line);
    if (!writeBefore(fd, {line.data(), length}, deadline)) return;
  }
}

Ending EndSequence::endProgram(Console& console, TextFile& files, FailureTransfer& failures,
                               Ending ending) {
  ending = closeEveryChannel(failures, console, files, ending);
  const bool stopped = ending == Ending::Fatal || ending == Ending::Break;
  const ConsoleDevice& device = console.device();
  if (stopped && device.inputIsTerminal() && device.outputIsTerminal())
    finishedUnlessSignalled([&] { waitForKeyToReturn(console); });
  // The cause lines start on a line of their own at its first column, also
  // where the normal end leaves the cursor inside a line.
  if (!failures.toTell().empty() && device.outputIsTerminal() &&
      console.screen().cursorColumn() != 1)
    finishedUnlessSignalled([&] { console.lineEnd(); });
  finishedUnlessSignalled([&] { console.restore(); });
  // With the terminal given back, the line stays on the screen after the
  // program, and reaches a log in a piped run.
  tellCauses(failures, STDERR_FILENO);
  return ending;
}

}  // namespace subforge

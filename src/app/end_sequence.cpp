#include "app/end_sequence.h"

#include <chrono>
#include <string_view>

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
Ending closeEveryChannel(const FailureTransfer& failures, Console& console, TextFile& files,
                         Ending ending) {
  for (;;) {
    try {
      if (finishedUnlessSignalled([&] { files.closeAll(); })) return ending;
      // The signal is acted on once the terminal is back, without a key wait;
      // the channels still open are closed first.
      ending = Ending::Signal;
    } catch (const RunEnd& end) {
      if (end.how != Ending::Fatal) throw;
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

Ending EndSequence::endProgram(Console& console, TextFile& files, const FailureTransfer& failures,
                               Ending ending) {
  ending = closeEveryChannel(failures, console, files, ending);
  const bool stopped = ending == Ending::Fatal || ending == Ending::Break;
  const ConsoleDevice& device = console.device();
  if (stopped && device.inputIsTerminal() && device.outputIsTerminal())
    finishedUnlessSignalled([&] { waitForKeyToReturn(console); });
  finishedUnlessSignalled([&] { console.restore(); });
  return ending;
}

}  // namespace subforge

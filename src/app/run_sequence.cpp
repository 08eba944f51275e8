// SPDX-License-Identifier: MIT
#include "app/run_sequence.h"

#include <new>
#include <string_view>

#include "app/end_sequence.h"
#include "app/exit_status.h"
#include "app/out_of_memory.h"
#include "forward/distribution_pass.h"
#include "forward/header_pass.h"
#include "forward/program_steps.h"
#include "forward/station_info_dialogue.h"
#include "services/failures/failure_numbers.h"
#include "services/files/directory_lock.h"
#include "services/services.h"

namespace subforge {

namespace {

// The screens are laid out for 25 rows of 80 columns, and the program never
// writes row 25, so a terminal of 24 rows shows every screen whole. On a
// smaller terminal the program stops before its first screen, leaving the
// terminal as it was: a line end, the message, a line end, no key wait, and
// the start-up stop's exit status.
constexpr int kMinimumRows = 24;
constexpr int kMinimumColumns = 80;
constexpr std::string_view kScreenTooSmall = "Requires a screen of at least 80 columns and 24 rows";

bool screenTooSmall(const ConsoleDevice& device) {
  return device.outputIsTerminal() &&
         (device.rows() < kMinimumRows || device.columns() < kMinimumColumns);
}

// Runs a stage of the run; memory running out in it is failure 7 "Out of
// memory", a fatal stop reported like any other failure of the step, which
// the failure handler never transfers (see OutOfMemory).
template <typename Stage>
void runStage(Stage&& stage) {
  try {
    stage();
  } catch (const std::bad_alloc&) {
    FailureTransfer::raise(failure::kOutOfMemory, FailureCause::outOfMemory());
  }
}

// The distribution pass, with the failure handler's transfer: a failure
// raised while the handler is armed abandons the pass, and the run goes on
// at the entry step of the station information dialogue without a report
// on the screen. Its cause is still told at the end, so that the SysOp
// learns why the distribution was cut short.
void distributeStations(Services& services) {
  try {
    runStage([&] { DistributionPass(services).run(); });
  } catch (const RunEnd& end) {
    if (end.how != Ending::Fatal || !services.failures.transfer(end.number)) throw;
    services.failures.keepToTell(end);
  }
}

}  // namespace

int RunSequence::exitStatus(Ending ending, bool anyTransferred) noexcept {
  switch (ending) {
    case Ending::Normal:
      return anyTransferred ? exit_status::kCutShort : exit_status::kSuccess;
    case Ending::Fatal:
      return exit_status::kFatal;
    case Ending::Break:
      return exit_status::kBreak;
    case Ending::InputEnded:
      return exit_status::kSuccess;
    case Ending::Signal:
      break;
  }
  // The process ends by the signal; the status is seen only where the
  // signal is ignored.
  return exit_status::kFatal;
}

void RunSequence::endRun(Services& services) {
  services.failures.markStep(steps::kEndOfRun);
  services.console.clearScreen();
  services.console.placeCursor(13, 10);
}

int RunSequence::run() {
  try {
    return runStages();
  } catch (const std::bad_alloc&) {
    // Not even the console's screen could be had: a stop in the form of the
    // start-up stop, since no report can be shown.
    return OutOfMemory::stopOnDevice(device_);
  }
}

Ending RunSequence::runAndReport(Services& services, DirectoryLock& lock) {
  FailureTransfer& failures = services.failures;
  try {
    runStage([&] {
      // One run at a time in a directory: a second one stops here, before
      // it has changed any file.
      failures.markStep(steps::kLockDirectory);
      lock.take();
      // Nor two runs in one file that two directories share.
      HeaderPass(services).lockStateFiles();
      HeaderPass(services).run();
      distributeStations(services);
      StationInfoDialogue(services).run();
      endRun(services);
    });
  } catch (const RunEnd& end) {
    failures.keepToTell(end);
    // Stopped by a signal while the report was written: the run ends by the
    // signal, without waiting for a key.
    if (end.how == Ending::Fatal && !finishedUnlessSignalled([&] {
          EndSequence::writeReport(services.console, failures, end.number);
        }))
      return Ending::Signal;
    return end.how;
  }
  return Ending::Normal;
}

int RunSequence::runStages() {
  // Declared first, so that the lock is given back only after the end
  // sequence has closed every file.
  DirectoryLock lock(fs_);
  Console console(device_);
  TextFile files(fs_);
  FailureTransfer failures;
  Services services{console, files, failures};

  if (screenTooSmall(device_)) {
    device_.writeStartupMessage(kScreenTooSmall);
    console.restore();
    return exit_status::kStartupStop;
  }

  try {
    const Ending ending =
        EndSequence::endProgram(console, files, failures, runAndReport(services, lock));
    return exitStatus(ending, failures.anyTransferred());
  } catch (const std::bad_alloc&) {
    // No memory even for the report or the end sequence.
    return OutOfMemory::stopRun(device_, files, failures);
  }
}

}  // namespace subforge

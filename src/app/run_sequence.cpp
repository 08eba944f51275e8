#include "app/run_sequence.h"

#include <cstdio>
#include <new>

#include "forward/distribution_pass.h"
#include "forward/header_pass.h"
#include "forward/program_steps.h"
#include "forward/station_info_dialogue.h"
#include "services/directory_lock.h"
#include "services/failure_numbers.h"
#include "services/services.h"

namespace subforge {

namespace {

constexpr int kExitStartupStop = 1;

// The screens are laid out for 25 rows of 80 columns, and the program never
// writes row 25, so a terminal of 24 rows shows every screen whole. On a
// smaller terminal the program stops before its first screen, leaving the
// terminal as it was: a line end, the message, a line end, no key wait, and
// exit status 1, since nothing of the run was done. This check takes the
// place of a check of the operating system's version, which has no meaning
// here.
constexpr int kMinimumRows = 24;
constexpr int kMinimumColumns = 80;
constexpr const char* kScreenTooSmall = "Requires a screen of at least 80 columns and 24 rows";

bool screenTooSmall(const ConsoleDevice& device) {
  return device.outputIsTerminal() &&
         (device.rows() < kMinimumRows || device.columns() < kMinimumColumns);
}

// The distribution pass, with the failure handler's transfer: a failure
// raised while the handler is armed abandons the pass, and the run goes on
// at the entry step of the station information dialogue without a report.
void distributeStations(Services& services) {
  try {
    DistributionPass(services).run();
  } catch (const Failure& failure) {
    if (!services.failures.transfer(failure)) throw;
  } catch (const std::bad_alloc&) {
    if (!services.failures.transfer(Failure{failure::kOutOfMemory}))
      throw Failure{failure::kOutOfMemory};
  }
}

}  // namespace

void RunSequence::endRun(Services& services) {
  services.failures.markStep(steps::kEndOfRun);
  services.console.clearScreen();
  services.console.placeCursor(13, 10);
  services.failures.endProgram();
}

int RunSequence::run() {
  try {
    return runStages();
  } catch (const std::bad_alloc&) {
    // Not even the console's screen could be had: a stop in the form of the
    // start-up stop, since no report can be shown.
    const std::string_view message = FailureTransfer::message(failure::kOutOfMemory);
    if (device_.outputIsTerminal()) {
      device_.restore();
      std::fprintf(stdout, "\r\n%.*s\r\n", static_cast<int>(message.size()), message.data());
      std::fflush(stdout);
    } else {
      device_.writeStream("\r\n");
      device_.writeStream(message);
      device_.writeStream("\r\n");
      device_.restore();
    }
    return kExitStartupStop;
  }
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
    std::fprintf(stdout, "\r\n%s\r\n", kScreenTooSmall);
    std::fflush(stdout);
    console.restore();
    return kExitStartupStop;
  }

  Ending ending = Ending::Normal;
  try {
    try {
      // One run at a time in a directory: a second one stops here, before
      // it has changed any file.
      failures.markStep(steps::kLockDirectory);
      lock.take();
      HeaderPass(services).run();
      distributeStations(services);
      StationInfoDialogue(services).run();
      endRun(services);
    } catch (const std::bad_alloc&) {
      throw Failure{failure::kOutOfMemory};
    }
  } catch (const NormalEnd&) {
    ending = Ending::Normal;
  } catch (const Failure& failure) {
    ending = Ending::Fatal;
    try {
      failures.writeReport(console, failure);
    } catch (const SignalStop&) {
      // Stopped while the report was written: the run ends by the signal,
      // without waiting for a key.
      ending = Ending::Signal;
    }
  } catch (const BreakRequested&) {
    ending = Ending::Break;
  } catch (const InputEnded&) {
    ending = Ending::InputEnded;
  } catch (const SignalStop&) {
    ending = Ending::Signal;
  }
  return failures.endSequence(console, files, ending);
}

}  // namespace subforge

// SPDX-License-Identifier: MIT
// The program's single flow of control: the header pass, the distribution
// pass and the station information dialogue in that order, then the end of
// the run. Every failure, break and end of input that ends the run is
// caught here (runAndReport), the first failure of the distribution is
// taken over by the transfer around that pass, and every way out runs the
// same end sequence; memory running out ends through OutOfMemory.
#pragma once

#include "services/failures/failure_transfer.h"

namespace subforge {

class ConsoleDevice;
class DirectoryLock;
class FileSystem;
struct Services;

class RunSequence {
 public:
  RunSequence(ConsoleDevice& device, FileSystem& fs) : device_(device), fs_(fs) {}

  // Runs the whole program and returns its exit status.
  int run();

  // The end of the run: a blank screen with the cursor at row 13, column 10.
  // The end sequence follows.
  static void endRun(Services& services);

  // The exit status of a run that ended so; `anyTransferred` tells whether
  // a failure was transferred during the run.
  static int exitStatus(Ending ending, bool anyTransferred) noexcept;

 private:
  int runStages();
  // The stages of the run in order, and the report of a fatal stop; how the
  // run ends, before the end sequence.
  static Ending runAndReport(Services& services, DirectoryLock& lock);

  ConsoleDevice& device_;
  FileSystem& fs_;
};

}  // namespace subforge

// SPDX-License-Identifier: MIT
// The program's single flow of control: the header pass, the distribution
// pass and the station information dialogue in that order, then the end of
// the run. Every failure, break and end of input is caught here, in one
// place, and every way out runs the same end sequence.
#pragma once

#include "services/failures/failure_transfer.h"

namespace subforge {

class ConsoleDevice;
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

  ConsoleDevice& device_;
  FileSystem& fs_;
};

}  // namespace subforge

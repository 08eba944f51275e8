// SPDX-License-Identifier: MIT
// Memory running out, wherever it happens, ends the program as the fatal
// stop "Out of memory" with the fatal exit status: the files closed as far
// as they go, the terminal given back, and the cause line on standard
// error, "subforge: out of memory" (or naming the file being worked on).
// Nothing on this way needs memory: the lines are static texts or are
// formatted into storage the run holds from its start. It is met at three
// depths:
//
//  - In a stage of the run, RunSequence turns the bad_alloc into failure 7,
//    which the failure handler never transfers; the report and the end
//    sequence follow as for every fatal stop, as far as memory allows.
//  - Where the report or the end sequence itself finds no memory, or the
//    run's console cannot even be made, RunSequence and main end with
//    stopRun, stopOnDevice or stopWithoutDevice.
//  - Where no exception can be caught or made at all, std::terminate runs
//    the handler that prepare() installs, which gives the terminal back,
//    writes the same lines and ends the process.
#pragma once

#include "app/exit_status.h"

namespace subforge {

class ConsoleDevice;
class FailureTransfer;
class TextFile;

class OutOfMemory {
 public:
  static constexpr int kStatus = exit_status::kFatal;

  // Installs the handler for std::terminate. First thing in main.
  static void prepare() noexcept;

  // The stop once the run's services exist: every channel closed that will
  // close, the console given back, "Out of memory" as a start-up message,
  // then the causes kept in `failures` (with the lack of memory among them)
  // on standard error. Returns kStatus.
  static int stopRun(ConsoleDevice& device, TextFile& files, FailureTransfer& failures) noexcept;
  // The stop on a device before the run's services exist. Returns kStatus.
  static int stopOnDevice(ConsoleDevice& device) noexcept;
  // The stop without a device (it could not be made, or it gave the
  // terminal back already): the message straight to standard output.
  // Returns kStatus.
  static int stopWithoutDevice() noexcept;
};

}  // namespace subforge

// SPDX-License-Identifier: MIT
// Memory running out, wherever it happens, ends the program as the fatal
// stop "Out of memory" with the fatal exit status and the terminal given
// back. Nothing on this way needs memory: the message is a static text. It
// is met at three depths:
//
//  - In a stage of the run, RunSequence turns the bad_alloc into failure 7;
//    the report and the end sequence follow as for every fatal stop.
//  - Where the run's console cannot even be made, RunSequence and main end
//    with stopOnDevice or stopWithoutDevice.
//  - Where no exception can be caught or made at all, std::terminate runs
//    the handler that prepare() installs, which gives the terminal back,
//    writes the message and ends the process.
#pragma once

#include "app/exit_status.h"

namespace subforge {

class ConsoleDevice;

class OutOfMemory {
 public:
  static constexpr int kStatus = exit_status::kFatal;

  // Installs the handler for std::terminate. First thing in main.
  static void prepare() noexcept;

  // The stop on a device before the run's services exist: "Out of memory"
  // as a start-up message. Returns kStatus.
  static int stopOnDevice(ConsoleDevice& device) noexcept;
  // The stop without a device (it could not be made, or it gave the
  // terminal back already): the message straight to standard output.
  // Returns kStatus.
  static int stopWithoutDevice() noexcept;
};

}  // namespace subforge

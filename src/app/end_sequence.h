// SPDX-License-Identifier: MIT
// The end sequence that every end of the program runs: the report of a
// fatal stop, every channel closed so that its buffer reaches the file, the
// key wait after a stop at the terminal, the console handed back.
#pragma once

#include <string_view>

#include "services/failures/run_end.h"

namespace subforge {

class Console;
class FailureTransfer;
class TextFile;

class EndSequence {
 public:
  // The program's name at the head of every line it writes to standard
  // error.
  static constexpr std::string_view kProgramName = "subforge";

  // Writes the fatal report of failure `number` at the console's cursor: a
  // line end, the report text (naming the step now marked), a line end.
  static void writeReport(Console& console, const FailureTransfer& failures, int number);

  // Closes every channel (a failure while closing is reported and the rest
  // closed), asks for a key after a fatal or break stop when input and
  // output are both the terminal, restores the console, and then tells the
  // cause of every failure kept (tellCauses) on standard error. Returns how
  // the run ended in the end: a failure while closing makes it a fatal
  // stop, a signal meanwhile a signal stop.
  static Ending endProgram(Console& console, TextFile& files, FailureTransfer& failures,
                           Ending ending);

  // Writes one line to `fd` for each failure that `failures` kept, in the
  // order met: "subforge: FILE: OPERATION: MESSAGE", or "subforge: " and
  // the failure's message for one that names no file. Nothing for a run
  // without a failure. Allocates nothing; write errors are passed over, and
  // the lines wait at most kLastLinesWait in all for `fd` to take them.
  static void tellCauses(const FailureTransfer& failures, int fd) noexcept;
};

}  // namespace subforge

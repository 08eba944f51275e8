// The end sequence that every end of the program runs: the report of a
// fatal stop, every channel closed so that its buffer reaches the file, the
// key wait after a stop at the terminal, the console handed back.
#pragma once

#include "services/failures/run_end.h"

namespace subforge {

class Console;
class FailureTransfer;
class TextFile;

class EndSequence {
 public:
  // Writes the fatal report of failure `number` at the console's cursor: a
  // line end, the report text (naming the step now marked), a line end.
  static void writeReport(Console& console, const FailureTransfer& failures, int number);

  // Closes every channel (a failure while closing is reported and the rest
  // closed), asks for a key after a fatal or break stop when input and
  // output are both the terminal, restores the console. Returns how the run
  // ended in the end: a failure while closing makes it a fatal stop, a
  // signal meanwhile a signal stop.
  static Ending endProgram(Console& console, TextFile& files, const FailureTransfer& failures,
                           Ending ending);
};

}  // namespace subforge

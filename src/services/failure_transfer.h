// Numbered failures, their transfer to the armed handler, the fatal stop,
// the break stop and the end sequence that every end of the program runs.
//
// No service returns an error code: a service that cannot do its work calls
// FailureTransfer::raise, which throws a Failure. The one place that catches
// it is RunSequence::run; it asks this class whether the failure is
// transferred (the distribution pass is abandoned and the station dialogue
// starts at its entry step) or stops the program with a report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace subforge {

class Console;
class TextFile;

// A step of the program, as a failure report names it: the section (0 for a
// step of no section) and the address that identifies the step. The steps of
// the program are listed in forward/program_steps.h.
struct Step {
  int section = 0;
  std::uint16_t offset = 0;
};

// Thrown by FailureTransfer::raise; caught only by the run sequence (and by
// item entry while it turns the typed item into a text).
struct Failure {
  int number;
};

// Thrown by FailureTransfer::breakStop once "*Break*" has been written.
struct BreakRequested {};

// Thrown by a key wait when standard input is not the terminal and has ended.
struct InputEnded {};

// Thrown by FailureTransfer::endProgram: the normal end of the run.
struct NormalEnd {};

// Thrown when a signal that ends the program (SIGTERM, SIGHUP, SIGQUIT, ...)
// has been delivered; the end sequence runs and the process then ends by that
// signal.
struct SignalStop {
  int signal;
};

enum class Target { None, StationInfoEntry };

// How the run ended, for the end sequence and the exit status.
enum class Ending { Normal, Fatal, Break, InputEnded, Signal };

class FailureTransfer {
 public:
  // The module name that every failure report names (8 characters).
  static constexpr std::string_view kModuleName = "SUBFORGE";
  // The code segment printed before the step's offset in a report address.
  static constexpr std::uint16_t kModuleSegment = 0x1000;

  [[noreturn]] static void raise(int number);

  // The message of a failure number; "Unprintable error" for a number
  // without a row of its own.
  static std::string_view message(int number);

  // The report line of a fatal stop, without the line ends around it:
  // message " in line " section " of module " name " at address " SSSS:OOOO.
  static std::string reportText(int number, Step step);

  // The step now being carried out; a failure raised from here on is
  // reported with this step's section and address.
  void markStep(Step step) noexcept { step_ = step; }
  Step currentStep() const noexcept { return step_; }

  void arm(Target target) noexcept;
  void spend() noexcept;
  bool armed() const noexcept { return target_ != Target::None; }
  bool spent() const noexcept { return spent_; }

  // Called where a failure is caught at the handler's target: records the
  // failure as pending and returns true when it is transferred (the handler
  // was armed, is not spent and the number lies in 1..255); the handler is
  // then spent. Returns false when the failure must stop the program.
  bool transfer(const Failure& failure) noexcept;
  bool anyTransferred() const noexcept { return transferred_; }

  // Discards the keys still waiting, writes "*Break*" at the console's
  // cursor and throws BreakRequested; the run sequence then ends the program.
  [[noreturn]] static void breakStop(Console& console);

  // The normal end: clears the pending failure and throws NormalEnd.
  [[noreturn]] void endProgram();

  // Writes the fatal report of `failure` at the console's cursor: a line
  // end, the report text, a line end.
  void writeReport(Console& console, const Failure& failure);

  // The end sequence: closes every channel (a failure while closing is
  // reported and the rest closed), asks for a key after a fatal or break
  // stop when input and output are both the terminal, restores the console.
  // Returns the exit status for `ending`.
  int endSequence(Console& console, TextFile& files, Ending ending);

 private:
  Step step_{};
  Target target_ = Target::None;
  bool spent_ = false;
  bool transferred_ = false;
  int pending_ = 0;  // 0: none; -1: the break
};

}  // namespace subforge

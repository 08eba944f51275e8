// Numbered failures, their transfer to the armed handler, the fatal stop,
// the break stop and the end sequence that every end of the program runs.
//
// No service returns an error code: a service that cannot do its work calls
// FailureTransfer::raise, which throws a fatal RunEnd. The run sequence
// catches it; around the distribution pass it asks this class whether the
// failure is transferred (the pass is abandoned and the station dialogue
// starts at its entry step), otherwise the program stops with a report.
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

enum class Target { None, StationInfoEntry };

// How a run ends: the normal end; a fatal stop by a failure; the break stop
// (Ctrl-C or Ctrl-Break in an entry); the end of piped input at a key wait;
// a signal that ends the program (SIGTERM, SIGHUP, SIGQUIT, ...), after which
// the end sequence runs and the process ends by that signal.
enum class Ending { Normal, Fatal, Break, InputEnded, Signal };

// The one exception that ends a run, thrown by whatever ends it: a failure
// raised by a service (FailureTransfer::raise), the break stop, a key wait
// whose piped input has ended, a device call after a signal. The run
// sequence catches it; before that only the distribution pass looks at a
// fatal one, to transfer it, and the line editor at the end of input, which
// it turns into failure 62.
struct RunEnd {
  Ending how;
  // The failure number of a fatal stop, the signal of a signal stop, else 0.
  int number = 0;

  static RunEnd failure(int number) noexcept { return {Ending::Fatal, number}; }
  static RunEnd signal(int signal) noexcept { return {Ending::Signal, signal}; }
  static RunEnd inputEnded() noexcept { return {Ending::InputEnded, 0}; }
  static RunEnd breakStop() noexcept { return {Ending::Break, 0}; }
};

// Runs one step of ending the program and tells whether it finished. A
// signal that ends the program cuts the step short, on purpose: the program
// is ending anyway, and the signal is acted on once the terminal is given
// back. Every other ending passes through.
template <typename Step>
bool finishedUnlessSignalled(Step&& step) {
  try {
    step();
    return true;
  } catch (const RunEnd& end) {
    if (end.how != Ending::Signal) throw;
    return false;
  }
}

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

  // Called where a failure is caught at the handler's target: returns true
  // when failure `number` is transferred (the handler was armed, is not
  // spent and the number lies in 1..255); the handler is then spent.
  // Returns false when the failure must stop the program.
  bool transfer(int number) noexcept;
  bool anyTransferred() const noexcept { return transferred_; }

  // Discards the keys still waiting, writes "*Break*" at the console's
  // cursor and throws the break's RunEnd; the run sequence then ends the
  // program.
  [[noreturn]] static void breakStop(Console& console);

  // Writes the fatal report of failure `number` at the console's cursor: a
  // line end, the report text, a line end.
  void writeReport(Console& console, int number);

  // The end sequence: closes every channel (a failure while closing is
  // reported and the rest closed), asks for a key after a fatal or break
  // stop when input and output are both the terminal, restores the console.
  // Returns how the run ended in the end: a failure while closing makes it
  // a fatal stop, a signal meanwhile a signal stop.
  Ending endSequence(Console& console, TextFile& files, Ending ending);

 private:
  Step step_{};
  Target target_ = Target::None;
  bool spent_ = false;
  bool transferred_ = false;
};

}  // namespace subforge

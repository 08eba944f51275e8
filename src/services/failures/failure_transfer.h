// SPDX-License-Identifier: MIT
// Numbered failures: raising them, their messages and report text, and the
// armed handler that may take one over (its transfer) instead of a stop.
//
// No service returns an error code: a service that cannot do its work calls
// FailureTransfer::raise, which throws a fatal RunEnd. The run sequence
// catches it; around the distribution pass it asks this class whether the
// failure is transferred (the pass is abandoned and the station dialogue
// starts at its entry step), otherwise the program stops with a report.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "services/failures/run_end.h"

namespace subforge {

// A step of the program, as a failure report names it: the section (0 for a
// step of no section) and the address that identifies the step. The steps of
// the program are listed in forward/program_steps.h.
struct Step {
  int section = 0;
  std::uint16_t offset = 0;
};

enum class Target { None, StationInfoEntry };

class FailureTransfer {
 public:
  // The module name that every failure report names (8 characters).
  static constexpr std::string_view kModuleName = "SUBFORGE";
  // The code segment printed before the step's offset in a report address.
  static constexpr std::uint16_t kModuleSegment = 0x1000;

  [[noreturn]] static void raise(int number);
  // The same, with what the failure met (see FailureCause).
  [[noreturn]] static void raise(int number, const FailureCause& cause);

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
  // spent and the number lies in 1..255, failure 7 "Out of memory" aside);
  // the handler is then spent.
  // Returns false when the failure must stop the program.
  bool transfer(int number) noexcept;
  bool anyTransferred() const noexcept { return transferred_; }

  // The failures that ended the run or its distribution, in the order
  // met, kept to be told on standard error at the end (see FailureCause).
  // Past kToldFailures the later ones are dropped; nothing is allocated.
  static constexpr std::size_t kToldFailures = 4;
  struct ToldFailure {
    int number = 0;
    FailureCause cause{};
  };
  void keepToTell(const RunEnd& failure) noexcept;
  std::span<const ToldFailure> toTell() const noexcept { return {told_.data(), toldCount_}; }

 private:
  Step step_{};
  Target target_ = Target::None;
  bool spent_ = false;
  bool transferred_ = false;
  std::array<ToldFailure, kToldFailures> told_{};
  std::size_t toldCount_ = 0;
};

}  // namespace subforge

#include "services/failure_transfer.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "services/console.h"
#include "services/failure_numbers.h"
#include "services/text_file.h"

namespace subforge {

namespace {

struct MessageRow {
  int number;
  std::string_view message;
};

// The failures that the services of this program can raise.
// clang-format off
constexpr MessageRow kMessages[] = {
    {failure::kIllegalFunctionCall, "Illegal function call"},
    {failure::kOutOfMemory,         "Out of memory"},
    {failure::kOutOfStringSpace,    "Out of string space"},
    {failure::kDeviceTimeout,       "Device timeout"},
    {failure::kDeviceFault,         "Device fault"},
    {failure::kOutOfPaper,          "Out of paper"},
    {failure::kBadFileNameOrNumber, "Bad file name or number"},
    {failure::kFileNotFound,        "File not found"},
    {failure::kBadFileMode,         "Bad file mode"},
    {failure::kFileAlreadyOpen,     "File already open"},
    {failure::kDeviceIoError,       "Device I/O error"},
    {failure::kDiskFull,            "Disk full"},
    {failure::kInputPastEnd,        "Input past end of file"},
    {failure::kBadFileName,         "Bad file name"},
    {failure::kTooManyFiles,        "Too many files"},
    {failure::kDeviceUnavailable,   "Device unavailable"},
    {failure::kPermissionDenied,    "Permission denied"},
    {failure::kDiskNotReady,        "Disk not ready"},
    {failure::kDiskMediaError,      "Disk-media error"},
    {failure::kPathFileAccessError, "Path/File access error"},
    {failure::kPathNotFound,        "Path not found"},
    {failure::kUnprintableError,    "Unprintable error"},
};
// clang-format on
static_assert(kMessages[std::size(kMessages) - 1].number == failure::kUnprintableError,
              "the last row stands for every number without a row");

constexpr std::string_view kHitAnyKey = "Hit any key to return to system";
// The short pause before the key wait after a stop, so that a key still held
// down from typing does not end the program before the report can be read.
constexpr std::chrono::milliseconds kPauseBeforeKeyWait{150};

// Exit statuses. The normal end gives 0, or 2 when a failure was transferred
// during the run (the distribution was cut short), so that a script can tell.
// The end of piped input at a key wait gives 0: the script said all it had
// to say. A fatal stop gives 1, the break 130.
constexpr int kExitSuccess = 0;
constexpr int kExitFatal = 1;
constexpr int kExitCutShort = 2;
constexpr int kExitBreak = 130;

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
  return text;
}

}  // namespace

void FailureTransfer::raise(int number) {
  throw Failure{number};
}

std::string_view FailureTransfer::message(int number) {
  for (const MessageRow& row : kMessages)
    if (row.number == number) return row.message;
  return kMessages[std::size(kMessages) - 1].message;
}

std::string FailureTransfer::reportText(int number, Step step) {
  std::string text(message(number));
  text += " in line ";
  if (step.section != 0) {
    text += std::to_string(step.section);
    text += " of ";
  } else {
    text += "No line number in ";
  }
  text += "module ";
  text += kModuleName;
  text += " at address ";
  text += hex4(kModuleSegment);
  text += ':';
  text += hex4(step.offset);
  return text;
}

void FailureTransfer::arm(Target target) noexcept {
  if (target_ == Target::None) target_ = target;
}

void FailureTransfer::spend() noexcept {
  spent_ = true;
}

bool FailureTransfer::transfer(const Failure& failure) noexcept {
  pending_ = failure.number;
  if (!armed() || spent_ || failure.number < 1 || failure.number > 255) return false;
  spent_ = true;
  transferred_ = true;
  return true;
}

void FailureTransfer::breakStop(Console& console) {
  console.discardKeys();
  console.writeRaw("*Break*");
  throw BreakRequested{};
}

void FailureTransfer::endProgram() {
  pending_ = 0;
  throw NormalEnd{};
}

void FailureTransfer::writeReport(Console& console, const Failure& failure) {
  pending_ = failure.number;
  console.lineEnd();
  console.writeText(reportText(failure.number, step_));
  console.lineEnd();
}

int FailureTransfer::endSequence(Console& console, TextFile& files, Ending ending) {
  // Close every channel so that every buffer reaches its file. A failure
  // while closing is a fatal stop of its own: its report is written and the
  // channels still open are closed; the failed channel is free already.
  for (;;) {
    try {
      files.closeAll();
      break;
    } catch (const Failure& failure) {
      if (ending != Ending::Signal) ending = Ending::Fatal;
      try {
        writeReport(console, failure);
      } catch (const SignalStop&) {
        ending = Ending::Signal;
      }
    } catch (const SignalStop&) {
      // The signal is acted on once the terminal is back, without a key wait.
      ending = Ending::Signal;
    }
  }

  const bool stopped = ending == Ending::Fatal || ending == Ending::Break;
  ConsoleDevice& device = console.device();
  if (stopped && device.inputIsTerminal() && device.outputIsTerminal()) {
    try {
      console.lineEnd();
      console.writeText(kHitAnyKey);
      console.flush();
      std::this_thread::sleep_for(kPauseBeforeKeyWait);
      console.discardKeys();
      // Any key with a key text; Ctrl-Break does not count as a key.
      console.waitKey();
      console.lineEnd();
    } catch (const InputEnded&) {
    } catch (const SignalStop&) {
    }
  }

  try {
    console.restore();
  } catch (const SignalStop&) {
  }

  switch (ending) {
    case Ending::Fatal:
      return kExitFatal;
    case Ending::Break:
      return kExitBreak;
    case Ending::Normal:
      return transferred_ ? kExitCutShort : kExitSuccess;
    case Ending::InputEnded:
      return kExitSuccess;
    case Ending::Signal:
      break;
  }
  return kExitFatal;
}

}  // namespace subforge

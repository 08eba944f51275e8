#include "services/failures/failure_transfer.h"

#include <chrono>
#include <cstdio>

#include "services/console/console.h"
#include "services/failures/failure_numbers.h"
#include "services/files/text_file.h"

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

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
  return text;
}

}  // namespace

void FailureTransfer::raise(int number) {
  throw RunEnd::failure(number);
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

bool FailureTransfer::transfer(int number) noexcept {
  if (!armed() || spent_ || number < 1 || number > 255) return false;
  spent_ = true;
  transferred_ = true;
  return true;
}

void FailureTransfer::breakStop(Console& console) {
  console.discardKeys();
  console.writeRaw("*Break*");
  throw RunEnd::breakStop();
}

void FailureTransfer::writeReport(Console& console, int number) {
  console.lineEnd();
  console.writeText(reportText(number, step_));
  console.lineEnd();
}

namespace {

// Closes every channel so that every buffer reaches its file. A failure
// while closing is a fatal stop of its own: its report is written and the
// channels still open are closed; the failed channel is free already.
// Returns how the run ends now.
Ending closeEveryChannel(FailureTransfer& failures, Console& console, TextFile& files,
                         Ending ending) {
  for (;;) {
    try {
      if (finishedUnlessSignalled([&] { files.closeAll(); })) return ending;
      // The signal is acted on once the terminal is back, without a key wait;
      // the channels still open are closed first.
      ending = Ending::Signal;
    } catch (const RunEnd& end) {
      if (end.how != Ending::Fatal) throw;
      if (ending != Ending::Signal) ending = Ending::Fatal;
      if (!finishedUnlessSignalled([&] { failures.writeReport(console, end.number); }))
        ending = Ending::Signal;
    }
  }
}

// "Hit any key to return to system", a short pause, and one key, which is
// neither echoed nor examined; Ctrl-Break does not count as a key. Piped
// input that has ended ends the wait.
void waitForKeyToReturn(Console& console) {
  try {
    console.lineEnd();
    console.writeText(kHitAnyKey);
    console.flush();
    console.device().pause(kPauseBeforeKeyWait);
    console.discardKeys();
    console.waitKey();
    console.lineEnd();
  } catch (const RunEnd& end) {
    if (end.how != Ending::InputEnded) throw;
  }
}

}  // namespace

Ending FailureTransfer::endSequence(Console& console, TextFile& files, Ending ending) {
  ending = closeEveryChannel(*this, console, files, ending);
  const bool stopped = ending == Ending::Fatal || ending == Ending::Break;
  const ConsoleDevice& device = console.device();
  if (stopped && device.inputIsTerminal() && device.outputIsTerminal())
    finishedUnlessSignalled([&] { waitForKeyToReturn(console); });
  finishedUnlessSignalled([&] { console.restore(); });
  return ending;
}

}  // namespace subforge

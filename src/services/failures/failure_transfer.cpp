// SPDX-License-Identifier: MIT
#include "services/failures/failure_transfer.h"

#include <cstdio>

#include "services/failures/failure_numbers.h"

namespace subforge {

namespace {

// Raises numbered failures as thrown RunEnd values, turns numbers into messages and report lines,
// and decides whether a caught failure goes to the armed handler. Raising and text building are
// static and use just the table, the constants and their arguments. Arming, spending and
// transferring share the target and the spent flag: a transfer needs a handler armed earlier, and
// no method clears the flag again.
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

// The mask keeps the low 16 bits, so four digits and the terminator always fit in the buffer; 0x2A
// gives "002A".
std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
  return text;
}

}  // namespace

void FailureTransfer::raise(int number) {
  throw RunEnd::failure(number);
}

void FailureTransfer::raise(int number, const FailureCause& cause) {
  throw RunEnd::failure(number, cause);
}

void FailureTransfer::keepToTell(const RunEnd& failure) noexcept {
  // The bound is tested before the write, so toldCount_ never passes the array size and the span
  // from toTell stays inside it.
  if (failure.how != Ending::Fatal || toldCount_ == told_.size()) return;
  told_[toldCount_++] = {failure.number, failure.cause};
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
  // The first target stays; arming again neither replaces it nor revives a spent handler.
  if (target_ == Target::None) target_ = target;
}

// Bars later transfers but leaves transferred_ alone, so anyTransferred still tells of real
// transfers only.
void FailureTransfer::spend() noexcept {
  spent_ = true;
}

bool FailureTransfer::transfer(int number) noexcept {
  // A refusal changes no flag, so a number such as 0 or 256 does not use up the handler.
  if (!armed() || spent_ || number < 1 || number > 255) return false;
  // Memory running out is always the fatal stop: the dialogue would need
  // memory too.
  if (number == failure::kOutOfMemory) return false;
  spent_ = true;
  transferred_ = true;
  return true;
}

}  // namespace subforge

// SPDX-License-Identifier: MIT
#include "app/out_of_memory.h"

#include <cxxabi.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <new>
#include <string_view>
#include <typeinfo>

#include "app/bounded_write.h"
#include "app/end_sequence.h"
#include "services/console/console_device.h"
#include "services/failures/failure_numbers.h"
#include "services/failures/failure_transfer.h"
#include "services/files/text_file.h"
#include "services/terminal/terminal_signals.h"

namespace subforge {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

WriteDeadline lastLinesDeadline() noexcept {
  return std::chrono::steady_clock::now() + kLastLinesWait;
}

// "subforge: out of memory" on standard error, from a record formatted on
// the stack.
void tellOutOfMemory() noexcept {
  std::array<char, FailureCause::kLineRoom> line;
  const std::size_t length = FailureCause::outOfMemory().formatLine(
      EndSequence::kProgramName, FailureTransfer::message(failure::kOutOfMemory), line);
  writeBefore(STDERR_FILENO, {line.data(), length}, lastLinesDeadline());
}

// Keeps the lack of memory among the causes to tell, unless a failure 7
// with a cause of its own (the file it was working on) is kept already.
void keepOutOfMemory(FailureTransfer& failures) noexcept {
  for (const FailureTransfer::ToldFailure& told : failures.toTell())
    if (told.number == failure::kOutOfMemory) return;
  failures.keepToTell(RunEnd::failure(failure::kOutOfMemory, FailureCause::outOfMemory()));
}

// The message, through the device as every start-up stop writes it: after
// the terminal is given back when output is the terminal, before the
// stream is handed back when it is not.
void stopMessageOnDevice(ConsoleDevice& device) noexcept {
  const std::string_view message = FailureTransfer::message(failure::kOutOfMemory);
  try {
    if (device.outputIsTerminal()) {
      device.restore();
      device.writeStartupMessage(message);
    } else {
      device.writeStartupMessage(message);
      device.restore();
    }
  } catch (...) {
    // The device could not finish; the cause line still follows.
  }
}

std::terminate_handler gPreviousTerminate = nullptr;

// Whether the end that std::terminate makes is for lack of memory: a
// bad_alloc that went where none may go (a destructor, a thread), or no
// exception at all because not even one could be made: the allocation of
// the exception failed (`error`, errno as the handler found it, says so),
// or the heap refuses a small block now too. A probe alone can be wrong: a
// freed block of its size may be at hand while the exception's size is not.
bool outOfMemoryAtTerminate(int error) noexcept {
  if (const std::type_info* type = abi::__cxa_current_exception_type())
    return *type == typeid(std::bad_alloc) || *type == typeid(std::bad_array_new_length);
  if (error == ENOMEM) return true;
  void* probe = std::malloc(256);
  if (probe == nullptr) return true;
  std::free(probe);
  return false;
}

[[noreturn]] void onTerminate() {
  if (outOfMemoryAtTerminate(errno)) {
    TerminalSignals::giveBackAtOnce();
    _exit(OutOfMemory::stopWithoutDevice());
  }
  if (gPreviousTerminate != nullptr) gPreviousTerminate();
  std::abort();
}

}  // namespace

void OutOfMemory::prepare() noexcept {
  std::terminate_handler previous = std::set_terminate(onTerminate);
  if (previous != onTerminate) gPreviousTerminate = previous;
}

int OutOfMemory::stopRun(ConsoleDevice& device, TextFile& files,
                         FailureTransfer& failures) noexcept {
  // A channel that fails to close is free all the same; the others are
  // closed after it. Its cause is kept when there is room.
  for (int attempt = 0; attempt <= TextFile::kChannels; ++attempt) {
    try {
      files.closeAll();
      break;
    } catch (const RunEnd& end) {
      failures.keepToTell(end);
    } catch (...) {
      break;
    }
  }
  keepOutOfMemory(failures);
  stopMessageOnDevice(device);
  EndSequence::tellCauses(failures, STDERR_FILENO);
  return kStatus;
}

int OutOfMemory::stopOnDevice(ConsoleDevice& device) noexcept {
  stopMessageOnDevice(device);
  tellOutOfMemory();
  return kStatus;
}

int OutOfMemory::stopWithoutDevice() noexcept {
  const WriteDeadline deadline = lastLinesDeadline();
  const std::string_view message = FailureTransfer::message(failure::kOutOfMemory);
  for (std::string_view part : {kLineEnd, message, kLineEnd})
    if (!writeBefore(STDOUT_FILENO, part, deadline)) break;
  tellOutOfMemory();
  return kStatus;
}

}  // namespace subforge

// SPDX-License-Identifier: MIT
#include "app/out_of_memory.h"

#include <cxxabi.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <new>
#include <string_view>
#include <typeinfo>

#include "services/console/console_device.h"
#include "services/failures/failure_numbers.h"
#include "services/failures/failure_transfer.h"
#include "services/terminal/terminal_signals.h"

namespace subforge {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Writes `bytes` to `fd` whole, or as much as it takes.
void writeAll(int fd, std::string_view bytes) noexcept {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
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
    // The device could not finish; nothing more can be told.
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

int OutOfMemory::stopOnDevice(ConsoleDevice& device) noexcept {
  stopMessageOnDevice(device);
  return kStatus;
}

int OutOfMemory::stopWithoutDevice() noexcept {
  const std::string_view message = FailureTransfer::message(failure::kOutOfMemory);
  for (std::string_view part : {kLineEnd, message, kLineEnd}) writeAll(STDOUT_FILENO, part);
  return kStatus;
}

}  // namespace subforge

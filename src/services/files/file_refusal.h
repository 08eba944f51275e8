// SPDX-License-Identifier: MIT
// How the files layer refuses: one value, FileRefusal, carries the failure
// number and its cause (the file, what was tried, the system's errno or the
// program's own reason), and FileRefusal::raise() is the one place where the
// layer raises it. Below it lies only the FileSystem seam, whose calls give
// -errno; a function of the layer that can meet a refusal without raising it
// at once (a buffer write whose channel is still to be freed, a walk through
// links whose caller may try another way) returns it as
// std::optional<FileRefusal>, empty when nothing was refused.
//
// The refusal table turns the system's errno into a failure number, by what
// the file system was asked to do: the same errno means different failures
// for different operations.
#pragma once

#include <optional>
#include <string_view>

#include "services/failures/failure_cause.h"

namespace subforge {

// What the file system was asked to do when it refused: opening (for
// appending this includes finding the write point), a write of the buffer
// (the cut, the write, the flushes, the rename and closing a written file)
// and reading (the refill, and closing a read file).
enum class FileOperation { OpenReading, OpenWriting, OpenAppending, WriteBuffer, Read };

// The failure number that the refusal `error` (an errno) of `operation`
// means. EINTR is given only for a pending stop signal: the stop is acted on
// (the run ends by that signal) instead of naming a failure.
int failureFor(FileOperation operation, int error);

// What was tried, as the cause line names it ("cannot open for reading").
const char* attemptOf(FileOperation operation);

class FileRefusal {
 public:
  // The file system refused `operation` on `file` with `error`: the number
  // from the table, the cause naming `attempt` (by default the operation's).
  static FileRefusal ofError(FileOperation operation, int error, std::string_view file,
                             const char* attempt = nullptr);
  // The same with the number `number` instead of the table's.
  static FileRefusal ofError(int number, int error, std::string_view file,
                             const char* attempt) noexcept;
  // The program's own refusal of `file` with `number`, for `reason`.
  static FileRefusal of(int number, std::string_view file, const char* reason,
                        const char* attempt = "refused") noexcept;
  // A refusal that names no file.
  static FileRefusal of(int number) noexcept;

  int number() const noexcept { return number_; }
  // The system's errno, or 0 for the program's own refusal.
  int error() const noexcept { return cause_.error; }
  const FailureCause& cause() const noexcept { return cause_; }

  // Raises the failure (FailureTransfer::raise).
  [[noreturn]] void raise() const;

 private:
  FileRefusal(int number, const FailureCause& cause) noexcept : number_(number), cause_(cause) {}

  int number_;
  FailureCause cause_;
};

// The reason that refuses what is not a regular file (a directory, a FIFO,
// a socket, a device).
inline constexpr const char* kNotRegularFile = "not a regular file";

// Empty when nothing was refused.
using Refused = std::optional<FileRefusal>;

}  // namespace subforge

// SPDX-License-Identifier: MIT
// What a failure met, told to the SysOp on standard error once the terminal
// is given back: the file, what the program tried to do with it, and the
// system's message or the reason of a refusal. The record has a fixed size
// and is filled without allocating, so that it can travel with the failure
// from where it is raised to the end of the program also when memory has
// run out.
//
//   FailureCause::ofError("XE", "cannot append", ENOSPC)
//     -> "subforge: XE: cannot append: No space left on device"
//   FailureCause::refusal("TX", "a symbolic link owned by another user")
//     -> "subforge: TX: refused: a symbolic link owned by another user"
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace subforge {

// `c` as a line for the SysOp shows it: a control byte (below 20h, and 7Fh)
// becomes '?', so that a shown name or argument cannot move the cursor or
// change the terminal.
constexpr char shownChar(char c) noexcept {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F ? '?' : c;
}

struct FailureCause {
  // Room for the file's name; a longer one is cut, with "..." at its end.
  static constexpr std::size_t kFileRoom = 256;
  // Room for a whole line: program, file, operation, message.
  static constexpr std::size_t kLineRoom = kFileRoom + 256;

  std::array<char, kFileRoom> file{};  // not NUL-terminated; fileLength bytes
  std::size_t fileLength = 0;
  // What was tried ("cannot append"), or "refused"; static text. Null for a
  // failure that names no file.
  const char* operation = nullptr;
  int error = 0;                 // the errno of the system's refusal, or 0
  const char* reason = nullptr;  // the program's own reason when error is 0

  bool known() const noexcept { return operation != nullptr; }

  // The system refused `operation` on `file` with `error`.
  static FailureCause ofError(std::string_view file, const char* operation, int error) noexcept;
  // The program refused `file` for `reason`, without a system error; or
  // `operation` failed on it for that reason.
  static FailureCause refusal(std::string_view file, const char* reason,
                              const char* operation = "refused") noexcept;
  // Memory ran out while working on `file`, or on no file in particular:
  // "subforge: out of memory".
  static FailureCause outOfMemory(std::string_view file = {}) noexcept;

  // Writes "program: file: operation: message" and a line feed into `line`
  // (cut to its size) and returns its length; for a cause that is not
  // known, "program: " and `failureMessage`. Bytes of the file name below
  // 20h and 7Fh are shown as '?', so that a name cannot move the cursor.
  std::size_t formatLine(std::string_view program, std::string_view failureMessage,
                         std::span<char, kLineRoom> line) const noexcept;
};

}  // namespace subforge

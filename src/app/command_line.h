// SPDX-License-Identifier: MIT
// The program's command line. Without arguments the program runs; with any
// argument it only answers (its usage, its version, or why the argument is
// refused) and ends, so that a mistyped option never costs the files of the
// last run: nothing is opened, read or written but the two output streams.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace subforge {

class CommandLine {
 public:
  // What the arguments ask for, and the answer to give when that is not a
  // run.
  struct Answer {
    bool run = false;    // no arguments: the program runs as always
    int status = 0;      // the exit status when it does not run
    std::string output;  // for standard output
    std::string error;   // for standard error
  };

  // The exit status for an argument that is not understood (EX_USAGE).
  static constexpr int kUsageStatus = 64;

  // `arguments` are the command-line arguments after the program's name.
  static Answer answer(std::span<const std::string_view> arguments);

  static std::string usage();
  static std::string version();
};

}  // namespace subforge

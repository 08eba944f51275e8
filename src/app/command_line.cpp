// SPDX-License-Identifier: MIT
#include "app/command_line.h"

#include "services/failures/failure_cause.h"
#include "subforge_config.h"

namespace subforge {

namespace {

constexpr std::string_view kUsage =
    "Usage: subforge [--help | -h | --version | -V]\n"
    "\n"
    "Builds the forward sub-files of a packet-radio bulletin board station. Run\n"
    "it without arguments in the directory that holds the station list; it works\n"
    "full-screen on the terminal, or takes its keys from a pipe.\n"
    "\n"
    "Files, all in the current directory:\n"
    "  STATES.TXT   read: the station list, one station per line\n"
    "  AL ... XE    the 60 state files, written afresh, then each station of the\n"
    "               list appended to the file of its region (a code outside the\n"
    "               60 is appended to a file of that name)\n"
    "  MY-INFO      written when you enter your station's details\n"
    "\n"
    "Exit status:\n"
    "  0    the run ended normally (also when piped keys ran out at a key wait)\n"
    "  1    a fatal stop with a failure report, or a terminal too small\n"
    "  2    the run ended, but the distribution was cut short by a failure\n"
    "  64   an argument that is not understood\n"
    "  130  the break: Ctrl-C or Ctrl-Break during an entry\n"
    "\n"
    "With an argument, subforge only answers: it reads and writes no file.\n"
    "All of it in the manual page subforge(1): man subforge\n";

// The usage's first line, the hint after an argument that is not understood.
constexpr std::string_view kUsageHint = kUsage.substr(0, kUsage.find('\n') + 1);

// The argument as the error line shows it: control characters become '?',
// so that an argument cannot move the cursor or change the terminal.
std::string shown(std::string_view argument) {
  std::string text;
  for (char c : argument) text += shownChar(c);
  return text;
}

enum class Ask { Help, Version, Unknown };

Ask classify(std::string_view argument) {
  // Matches are exact and case-sensitive: "-hV", "--help=x" and an empty argument all come out as
  // Unknown.
  if (argument == "--help" || argument == "-h") return Ask::Help;
  if (argument == "--version" || argument == "-V") return Ask::Version;
  return Ask::Unknown;
}

}  // namespace

std::string CommandLine::usage() {
  return std::string(kUsage);
}

std::string CommandLine::version() {
  // Adjacent literals are joined at compile time, so SUBFORGE_VERSION must expand to a string
  // literal.
  return "subforge " SUBFORGE_VERSION "\n";
}

CommandLine::Answer CommandLine::answer(std::span<const std::string_view> arguments) {
  Answer answer;
  if (arguments.empty()) {
    answer.run = true;
    return answer;
  }
  // An argument that is not understood wins over the ones that are, so that
  // "subforge -h foo" does not hide the mistake.
  for (std::string_view argument : arguments) {
    if (classify(argument) != Ask::Unknown) continue;
    answer.status = kUsageStatus;
    answer.error = "subforge: unknown argument '" + shown(argument) + "'\n";
    answer.error += kUsageHint;
    return answer;
  }
  // Every argument is known here, so anything but Help means Version. The first one decides: "-V
  // -h" gives the version.
  answer.output = classify(arguments.front()) == Ask::Help ? usage() : version();
  return answer;
}

}  // namespace subforge

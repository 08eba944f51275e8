// SPDX-License-Identifier: MIT
// The entry point. Without arguments the program runs on standard input and
// output and in the current directory; with arguments it only answers them
// (see CommandLine) and touches neither the terminal nor a file.
#include <csignal>
#include <cstdio>
#include <new>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/out_of_memory.h"
#include "app/run_sequence.h"
#include "services/files/file_system.h"
#include "services/terminal/terminal_device.h"

namespace {

// Writes the answer to the command line; 1 when standard output cannot take
// it (a closed pipe, a full disk), so that a script does not take a lost
// usage text for success.
int answerArguments(const subforge::CommandLine::Answer& answer) {
  std::fputs(answer.error.c_str(), stderr);
  std::fputs(answer.output.c_str(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::perror("subforge: standard output");
    return 1;
  }
  return answer.status;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Memory running out is the stop "Out of memory" wherever it happens,
  // also before the console exists and where no exception can be made.
  subforge::OutOfMemory::prepare();
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const subforge::CommandLine::Answer answer = subforge::CommandLine::answer(arguments);
  if (!answer.run) return answerArguments(answer);

  int status = 0;
  try {
    std::unique_ptr<subforge::TerminalDevice> device = subforge::TerminalDevice::open();
    status = subforge::RunSequence(*device, subforge::systemFileSystem()).run();
  } catch (const std::bad_alloc&) {
    // The device, if it was made, has given the terminal back.
    status = subforge::OutOfMemory::stopWithoutDevice();
  }
  // Stopped by a signal (SIGTERM, SIGHUP, ...): with the files closed and the
  // terminal given back, end by that signal so that the parent sees the real
  // cause.
  if (int sig = subforge::TerminalDevice::pendingSignal()) {
    std::signal(sig, SIG_DFL);
    std::raise(sig);
  }
  return status;
}

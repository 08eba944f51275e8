// The entry point: the program takes no arguments and no settings. It runs
// on standard input and output and in the current directory.
#include <csignal>

#include "app/run_sequence.h"
#include "services/file_system.h"
#include "services/terminal_device.h"

int main() {
  int status = 0;
  {
    std::unique_ptr<subforge::TerminalDevice> device = subforge::TerminalDevice::open();
    status = subforge::RunSequence(*device, subforge::systemFileSystem()).run();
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

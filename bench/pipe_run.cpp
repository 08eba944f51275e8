// SPDX-License-Identifier: MIT
// bench_pipe_run: runs a command with scripted keys on a pipe as its standard
// input and its standard output in a file, and prints one line of
// measurements (see measured_child.h).
//
//   bench_pipe_run [--keys TEXT] [--output FILE] [--timeout SECONDS] -- COMMAND...
//
// The keys are written to the pipe before the command starts and the pipe is
// then closed, so the command sees them as type-ahead followed by the end of
// input. Without --output, standard output goes to /dev/null.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "measured_child.h"

int main(int argc, char** argv) {
  bench::RunnerArguments arguments = bench::parseRunnerArguments(
      argc, argv, "[--keys TEXT] [--output FILE] [--timeout SECONDS] -- COMMAND...");
  std::string keys;
  std::string output = "/dev/null";
  std::int64_t timeoutNs = bench::secondsToNs("600");
  for (const auto& [option, value] : arguments.options) {
    if (option == "--keys") {
      keys = value;
    } else if (option == "--output") {
      output = value;
    } else if (option == "--timeout") {
      timeoutNs = bench::secondsToNs(value);
    } else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }

  int keyPipe[2];
  if (pipe2(keyPipe, O_CLOEXEC) != 0) {
    std::perror("pipe2");
    return 126;
  }
  // A few keys fit the pipe's buffer, so this write never waits for a reader.
  if (write(keyPipe[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
    std::perror("write keys");
    return 126;
  }
  close(keyPipe[1]);
  int outputFd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (outputFd < 0) {
    std::perror(output.c_str());
    return 126;
  }

  bench::MeasuredChild child(arguments.command, [&] {
    dup2(keyPipe[0], STDIN_FILENO);
    dup2(outputFd, STDOUT_FILENO);
  });
  close(keyPipe[0]);
  close(outputFd);
  bench::Measurement measurement = child.wait(timeoutNs);
  bench::printMeasurement(measurement, "");
  return bench::runnerStatus(measurement);
}

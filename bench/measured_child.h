// SPDX-License-Identifier: MIT
// Runs one command as a child process and measures it: wall time from fork to
// reaping, and the child's own resource usage (peak resident memory, CPU
// time) as wait4 reports it, so that nothing of the runner is counted.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Measurement {
  std::int64_t wallNs = 0;
  struct rusage usage{};
  int exitStatus = -1;  // valid when the child exited
  int signal = 0;       // the signal that ended the child, or 0
  bool timedOut = false;
};

class MeasuredChild {
 public:
  // `prepare` runs in the child between fork and exec (only async-signal-safe
  // calls there); it sets up the child's standard descriptors. The clock
  // starts just before the fork.
  MeasuredChild(const std::vector<std::string>& command, const std::function<void()>& prepare);
  ~MeasuredChild();
  MeasuredChild(const MeasuredChild&) = delete;
  MeasuredChild& operator=(const MeasuredChild&) = delete;

  pid_t pid() const { return pid_; }
  // Nanoseconds left until `timeoutNs` after the start (at least 0).
  std::int64_t remainingNs(std::int64_t timeoutNs) const;
  // Waits for the child to end; kills it once `timeoutNs` after the start
  // has passed. The wall time ends when the child has been reaped.
  Measurement wait(std::int64_t timeoutNs);

 private:
  pid_t pid_ = -1;
  std::int64_t startNs_ = 0;
  bool reaped_ = false;
};

// Monotonic clock in nanoseconds.
std::int64_t nowNs();

// One line of key=value fields on standard output, read by run-bench:
//   wall_s=... user_s=... sys_s=... maxrss_kb=... exit=... [extra...]
void printMeasurement(const Measurement& measurement, const std::string& extraFields);

// The runner's own exit status for a measured child: the child's exit status,
// 128 + signal when a signal ended it, 124 after a timeout.
int runnerStatus(const Measurement& measurement);

// Splits the runners' common arguments: options before "--", the command after.
struct RunnerArguments {
  std::vector<std::pair<std::string, std::string>> options;  // in the order given
  std::vector<std::string> command;
};
// Exits with a usage message naming `usage` when the arguments are malformed.
// Every option takes one value, except those listed in `pairOptions`, which
// take two (stored joined by a NUL byte).
RunnerArguments parseRunnerArguments(int argc, char** argv, const std::string& usage,
                                     const std::vector<std::string>& pairOptions = {});

// Seconds given as text, as nanoseconds; exits with a message when malformed.
std::int64_t secondsToNs(const std::string& text);

}  // namespace bench

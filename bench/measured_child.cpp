// SPDX-License-Identifier: MIT
#include "measured_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace bench {

// Starts a command in a forked child, waits for it under a deadline and turns the result into a
// printed line and an exit status. The constructor takes the start time and forks; wait reaps the
// child with its usage and must succeed before the other fields mean anything. All time limits
// count from that one start time, on a monotonic clock that wall-clock changes don't disturb. A
// child that was never waited for is killed and reaped by the destructor.
std::int64_t nowNs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

MeasuredChild::MeasuredChild(const std::vector<std::string>& command,
                             const std::function<void()>& prepare) {
  // Built before the fork, so the child needs no allocation; the pointers borrow the strings of
  // the command.
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  // SIGCHLD stays blocked in the runner so that wait() can sleep on it with
  // a time limit; an inherited "ignore" would make the kernel reap the child
  // before wait4 sees its usage.
  std::signal(SIGCHLD, SIG_DFL);
  sigset_t childSignal;
  sigemptyset(&childSignal);
  sigaddset(&childSignal, SIGCHLD);
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &childSignal, &previous);

  startNs_ = nowNs();
  pid_ = fork();
  if (pid_ < 0) {
    std::perror("fork");
    std::exit(126);
  }
  if (pid_ == 0) {
    // The signal mask survives exec, so without this the command would run with SIGCHLD blocked.
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    prepare();
    execvp(argv[0], argv.data());
    const char message[] = "exec failed\n";
    (void)!write(STDERR_FILENO, message, sizeof message - 1);
    // Unlike exit, _exit runs no exit handlers and doesn't flush stdio buffers copied from the
    // parent.
    _exit(127);
  }
}

MeasuredChild::~MeasuredChild() {
  // Once reaped, the process number may belong to another process, so it must not be signalled.
  if (reaped_ || pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::int64_t MeasuredChild::remainingNs(std::int64_t timeoutNs) const {
  std::int64_t left = startNs_ + timeoutNs - nowNs();
  return left > 0 ? left : 0;
}

Measurement MeasuredChild::wait(std::int64_t timeoutNs) {
  Measurement result;
  int status = 0;
  sigset_t childSignal;
  sigemptyset(&childSignal);
  sigaddset(&childSignal, SIGCHLD);
  for (;;) {
    // Polls before checking the deadline, so a child that has already ended is not reported as
    // timed out.
    pid_t done = wait4(pid_, &status, WNOHANG, &result.usage);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) {
      std::perror("wait4");
      std::exit(126);
    }
    std::int64_t left = remainingNs(timeoutNs);
    if (left == 0) {
      result.timedOut = true;
      kill(pid_, SIGKILL);
      while (wait4(pid_, &status, 0, &result.usage) < 0 && errno == EINTR) {
      }
      break;
    }
    // With 2.5 s left this is 2 s and 500000000 ns.
    struct timespec limit = {static_cast<time_t>(left / 1'000'000'000),
                             static_cast<long>(left % 1'000'000'000)};
    // A SIGCHLD that arrives after the poll stays pending because it is blocked, so this returns
    // at once. Whatever the result, the loop polls again.
    sigtimedwait(&childSignal, nullptr, &limit);
  }
  result.wallNs = nowNs() - startNs_;
  reaped_ = true;
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

void printMeasurement(const Measurement& m, const std::string& extraFields) {
  auto seconds = [](const struct timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  std::printf("wall_s=%.6f user_s=%.6f sys_s=%.6f maxrss_kb=%ld exit=%d signal=%d timeout=%d%s%s\n",
              m.wallNs / 1e9, seconds(m.usage.ru_utime), seconds(m.usage.ru_stime),
              m.usage.ru_maxrss, m.exitStatus, m.signal, m.timedOut ? 1 : 0,
              extraFields.empty() ? "" : " ", extraFields.c_str());
  std::fflush(stdout);
}

int runnerStatus(const Measurement& m) {
  // Tested first, since a child killed at the deadline also carries SIGKILL and would otherwise
  // give 128 + 9 = 137.
  if (m.timedOut) return 124;
  if (m.signal != 0) return 128 + m.signal;
  return m.exitStatus;
}

RunnerArguments parseRunnerArguments(int argc, char** argv, const std::string& usage,
                                     const std::vector<std::string>& pairOptions) {
  auto fail = [&] {
    std::fprintf(stderr, "usage: %s %s\n", argv[0], usage.c_str());
    std::exit(2);
  };
  RunnerArguments arguments;
  int i = 1;
  for (; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--") break;
    if (option.rfind("--", 0) != 0 || i + 1 >= argc) fail();
    bool pair = false;
    for (const std::string& p : pairOptions) pair = pair || p == option;
    std::string value = argv[++i];
    if (pair) {
      if (i + 1 >= argc) fail();
      // Argument strings can't contain a NUL, so the first one in the value marks the split.
      value += '\0';
      value += argv[++i];
    }
    arguments.options.emplace_back(option, value);
  }
  // Steps over "--"; when it is missing, the command stays empty and the usage message follows.
  for (++i; i < argc; ++i) arguments.command.emplace_back(argv[i]);
  if (arguments.command.empty()) fail();
  return arguments;
}

std::int64_t secondsToNs(const std::string& text) {
  char* end = nullptr;
  double seconds = std::strtod(text.c_str(), &end);
  // The whole text must be a number above zero: "1.5" gives 1500000000, while "10s" stops at the s
  // and is refused.
  if (text.empty() || *end != '\0' || seconds <= 0) {
    std::fprintf(stderr, "not a number of seconds: %s\n", text.c_str());
    std::exit(2);
  }
  return static_cast<std::int64_t>(seconds * 1e9);
}

}  // namespace bench

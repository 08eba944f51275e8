// SPDX-License-Identifier: MIT
#include "support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/run_files.h"

namespace subforge::testing {

// Starts a program by fork and exec with a pipe as its standard input and files for both outputs,
// then learns its end by polling wait4. A run goes in order: construct, write the input, close it
// so that the child sees the end, wait; runPiped takes that whole path. The process id and the
// reaped flag tie the steps together, so that no signal goes to an id already collected. The two
// functions for another user try access in a forked child, because giving up root cannot be
// undone.
bool ChildExit::exited() const {
  return WIFEXITED(waitStatus);
}
int ChildExit::exitCode() const {
  return WEXITSTATUS(waitStatus);
}
bool ChildExit::signaled() const {
  return WIFSIGNALED(waitStatus);
}
int ChildExit::signal() const {
  return WTERMSIG(waitStatus);
}

// On Linux a raw status of 512 gives "exit status 2", the code being in the second byte, and 15
// gives "killed by signal 15".
std::string ChildExit::describe() const {
  if (exited()) return "exit status " + std::to_string(exitCode());
  if (signaled())
    return "killed by signal " + std::to_string(signal()) + " (" + strsignal(signal()) + ")";
  return "wait status " + std::to_string(waitStatus);
}

ChildProcess::ChildProcess(const std::string& program, const ChildOptions& options) {
  int input[2];
  // Close-on-exec matters for the write end: a child holding its own copy would never see the end
  // of its input.
  if (pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::string errorFile = options.outputFile.string() + ".err";
  int output = open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int errors = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (output < 0 || errors < 0) throw std::runtime_error("cannot create the output files");
  // The argument vector is made before the fork: the child may not allocate.
  // In a cross build the program is the target's: the launcher runs it
  // under emulation, with the program as its first argument.
  const char* launcher = SUBFORGE_TARGET_LAUNCHER;
  std::vector<char*> argv;
  if (launcher[0] != '\0') argv.push_back(const_cast<char*>(launcher));
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : options.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The child: only async-signal-safe calls from here to exec.
    dup2(input[0], STDIN_FILENO);
    // The copies made by dup2 lack the close-on-exec flag, so they outlive the exec while the
    // originals close.
    dup2(output, STDOUT_FILENO);
    dup2(errors, STDERR_FILENO);
    // The program starts with the signal settings of a fresh process, not
    // with whatever the test program changed.
    sigset_t none;
    sigemptyset(&none);
    // A blocked mask and ignored signals both pass through exec.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(sig, SIG_DFL);
    if (chdir(options.workDir.c_str()) != 0) _exit(126);
    if (options.runAsUser && geteuid() == 0) {
      uid_t user = *options.runAsUser;
      // The user id goes last: without root the groups could no longer be changed.
      if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) _exit(126);
    }
    execv(argv[0], argv.data());
    // Reached only when execv fails.
    _exit(127);
  }
  // With the parent's read end closed, a write after the child's end fails instead of filling the
  // pipe.
  close(input[0]);
  close(output);
  close(errors);
  inputFd_ = input[1];
}

ChildProcess::~ChildProcess() {
  closeInput();
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
}

bool ChildProcess::writeInput(std::string_view bytes) {
  // A child that has ended must not stop the test with SIGPIPE.
  struct sigaction ignore{}, saved{};
  ignore.sa_handler = SIG_IGN;
  // The action belongs to the whole process, so it is saved here and put back below.
  sigaction(SIGPIPE, &ignore, &saved);
  bool ok = true;
  while (!bytes.empty()) {
    ssize_t n = ::write(inputFd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    // A write may be partial: of 10 bytes with 4 taken, the next round sends the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  sigaction(SIGPIPE, &saved, nullptr);
  return ok;
}

void ChildProcess::closeInput() {
  if (inputFd_ >= 0) close(inputFd_);
  inputFd_ = -1;
}

void ChildProcess::sendSignal(int signal) {
  if (pid_ > 0 && !reaped_) kill(pid_, signal);
}

// The status is asked for before the deadline is checked, so a limit of 0 still collects a child
// that has ended. After a timeout the child runs on and may be waited for again.
std::optional<ChildExit> ChildProcess::wait(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    ChildExit result;
    struct rusage usage{};
    // wait4 also reports the resource usage of this one child.
    pid_t got = wait4(pid_, &result.waitStatus, WNOHANG, &usage);
    if (got == pid_) {
      reaped_ = true;
      result.maxRssKb = usage.ru_maxrss;
      return result;
    }
    if (got < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool userCanRunIn(uid_t user, const std::string& program, const std::filesystem::path& dir) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) _exit(1);
    // The program of another machine runs through the launcher, which
    // lies in the build tree.
    const char* launcher = SUBFORGE_TARGET_LAUNCHER;
    const bool launches = *launcher == '\0' || access(launcher, X_OK) == 0;
    _exit(launches && access(program.c_str(), X_OK) == 0 && access(dir.c_str(), W_OK | X_OK) == 0
              ? 0
              : 1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string programForUser(uid_t user, const std::string& program, const std::filesystem::path& dir,
                           const std::filesystem::path& spare) {
  if (userCanRunIn(user, program, dir)) return program;
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(spare, error);
  const fs::path copy = spare / fs::path(program).filename();
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing, error);
  // Only the copying decides here; whether the permissions took effect shows in the last
  // userCanRunIn.
  if (error) return {};
  fs::permissions(spare, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec,
                  error);
  fs::permissions(copy,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  error);
  return userCanRunIn(user, copy.string(), dir) ? copy.string() : std::string();
}

PipedRun runPiped(const std::string& program, const ChildOptions& options, std::string_view input,
                  std::chrono::milliseconds limit) {
  PipedRun run;
  {
    ChildProcess child(program, options);
    child.writeInput(input);
    child.closeInput();
    run.exit = child.wait(limit);
  }
  // Read after the block, whose destructor has ended a child that outlasted the limit.
  run.output = readFile(options.outputFile);
  run.errors = readFile(options.outputFile.string() + ".err");
  return run;
}

}  // namespace subforge::testing

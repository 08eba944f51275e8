// SPDX-License-Identifier: MIT
// Runs a program as a child process without a terminal: standard input a
// pipe the test writes to, standard output and standard error files. The
// test can signal it, wait for it with a time limit and learn how it ended
// and how much memory it used at most. In a cross build the child is the
// emulator running the program (see tests/CMakeLists.txt).
//
//   ChildProcess child(SUBFORGE_BINARY, {work, dir / "out"});
//   child.writeInput("2Y");
//   child.closeInput();
//   std::optional<ChildExit> exit = child.wait(std::chrono::seconds(10));
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace subforge::testing {

struct ChildExit {
  int waitStatus = 0;  // as wait4 gives it
  long maxRssKb = 0;   // the child's peak resident set size

  bool exited() const;
  int exitCode() const;  // valid when exited()
  bool signaled() const;
  int signal() const;  // valid when signaled()
  // "exit status 2" or "killed by signal 15 (Terminated)".
  std::string describe() const;
};

struct ChildOptions {
  ChildOptions(std::filesystem::path work, std::filesystem::path output,
               std::optional<uid_t> user = std::nullopt)
      : workDir(std::move(work)), outputFile(std::move(output)), runAsUser(user) {}

  std::filesystem::path workDir;     // the child's current directory
  std::filesystem::path outputFile;  // its standard output; standard error goes to
                                     // the same name with ".err" added
  // When set (and the test runs as root), the child gives up root and runs
  // as this user and group, so that file permissions bind it.
  std::optional<uid_t> runAsUser;
  // The command-line arguments after the program's name; none by default.
  std::vector<std::string> arguments;
};

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const ChildOptions& options);
  // A child still running is killed and reaped.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Writes to the child's standard input; false once the child has closed
  // its end.
  bool writeInput(std::string_view bytes);
  void closeInput();
  void sendSignal(int signal);
  // Waits until the child ends or `limit` has passed (nothing then).
  std::optional<ChildExit> wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int inputFd_ = -1;
  bool reaped_ = false;
};

// Whether `user` may run `program` (and the target launcher, where there
// is one) with `dir` as its working directory and write there; a test
// running as root asks before it gives up root for that user.
bool userCanRunIn(uid_t user, const std::string& program, const std::filesystem::path& dir);

// `program`, or where `user` cannot reach it (a build in /root) a copy of
// it in `spare` (a directory of the test's that the user can pass
// through), such that `user` may run it in `dir`; empty when neither serves.
std::string programForUser(uid_t user, const std::string& program, const std::filesystem::path& dir,
                           const std::filesystem::path& spare);

// A whole run with `input` as standard input (closed after it), or nothing
// when the child did not end within `limit` (it is killed then).
struct PipedRun {
  std::optional<ChildExit> exit;
  std::string output;  // what the child wrote to standard output
  std::string errors;  // and to standard error
};
PipedRun runPiped(const std::string& program, const ChildOptions& options, std::string_view input,
                  std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace subforge::testing

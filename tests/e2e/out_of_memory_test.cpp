// SPDX-License-Identifier: MIT
// Whole runs under a real limit on the address space (RLIMIT_AS), piped and
// on a terminal, over a window of limits: from too little for the program
// to load at all, through memory running out at start-up, in the passes
// and in the end sequence, up to enough for a whole run. Which limit runs
// out where depends on the machine's libraries, so the test scans. Every
// run that gets going ends either as a run (its normal end at the end of
// the keys, status 0) or as the fatal stop "Out of memory", status 1, with
// its cause line on standard error; never transferred to the dialogue
// (status 2), never by a signal or an abort.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "subforge_config.h"
#include "support/preloaded_library.h"
#include "support/pty_child.h"
#include "support/run_files.h"
#include "support/sanitized_build.h"

namespace subforge::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr rlim_t kKb = 1024;
constexpr rlim_t kFirstLimit = 2048 * kKb;
constexpr rlim_t kLastLimit = 96 * 1024 * kKb;
// Whole runs in a row that end the scan.
constexpr int kWholeRunsToEnd = 24;

struct LimitedRun {
  int waitStatus = 0;
  std::string output;  // standard output, and on a terminal standard error too
  std::string errors;
};

// A piped run of "2Y" under `limit`.
LimitedRun runPiped(const fs::path& work, const fs::path& scratch, rlim_t limit) {
  const fs::path out = scratch / "out";
  const fs::path err = scratch / "err";
  int input[2];
  if (pipe(input) != 0 || write(input[1], "2Y", 2) != 2) return {-1, "", "pipe"};
  close(input[1]);
  const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(input[0], STDIN_FILENO);
    dup2(outFd, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    if (chdir(work.c_str()) != 0) _exit(126);
    const rlimit as{limit, limit};
    if (setrlimit(RLIMIT_AS, &as) != 0) _exit(126);
    execl(SUBFORGE_BINARY, SUBFORGE_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(input[0]);
  close(outFd);
  close(errFd);
  LimitedRun run;
  waitpid(pid, &run.waitStatus, 0);
  run.output = readFile(out);
  run.errors = readFile(err);
  return run;
}

// The same on a terminal of its own, the keys typed at the menu and the
// question, and at the key wait of a fatal stop.
LimitedRun runOnTerminal(const fs::path& work, rlim_t limit) {
  PtyChild child(SUBFORGE_BINARY, {work, limit});
  if (child.waitForOutput("Your Choice", seconds(5))) {
    child.type("2");
    if (child.waitForOutput("<Y/N>", seconds(5))) child.type("Y");
  }
  // A fatal stop on a terminal waits for a key.
  if (child.waitForOutput("Hit any key to return to system", seconds(5))) child.type(" ");
  LimitedRun run;
  std::optional<ChildExit> exit = child.wait(seconds(10));
  run.waitStatus = exit ? exit->waitStatus : -1;
  run.output = child.output();
  return run;
}

// Whether `text` holds the cause line of a lack of memory: "subforge: out
// of memory", or one naming the file worked on and the lack of memory.
bool toldLackOfMemory(const std::string& text) {
  for (std::size_t at = text.find("subforge: "); at != std::string::npos;
       at = text.find("subforge: ", at + 1)) {
    const std::string line = text.substr(at, text.find('\n', at) - at);
    if (line.find("memory") != std::string::npos) return true;
  }
  return false;
}

enum class Outcome { NotLoaded, WholeRun, OutOfMemory, Wrong };

Outcome classify(const LimitedRun& run) {
  const int status = run.waitStatus;
  if (status < 0 || !WIFEXITED(status)) return Outcome::Wrong;
  const bool terminated = run.output.find("terminate called") != std::string::npos ||
                          run.errors.find("terminate called") != std::string::npos;
  if (terminated) return Outcome::Wrong;
  const int code = WEXITSTATUS(status);
  // The loader could not map the program or its libraries.
  if (code == 127) return Outcome::NotLoaded;
  // The example list holds nothing that would cut the distribution short:
  // status 2 would be a lack of memory taken over by the dialogue.
  if (code == 0 && run.output.find("<Y/N>") != std::string::npos) return Outcome::WholeRun;
  if (code == 1 && run.output.find("Out of memory") != std::string::npos &&
      toldLackOfMemory(run.errors + run.output))
    return Outcome::OutOfMemory;
  return Outcome::Wrong;
}

class OutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef SUBFORGE_E2E_SANITIZED
    GTEST_SKIP() << "a sanitizer reserves terabytes of address space for its shadow memory at "
                    "start, so the program cannot run under RLIMIT_AS at all";
#endif
    // In a cross build the program runs under the emulator, whose own
    // memory the limit counts: the window would measure the emulator.
    if (SUBFORGE_UNDER_EMULATOR)
      GTEST_SKIP() << "the program runs under an emulator here, and RLIMIT_AS would limit the "
                      "emulator's own memory, not the program's";
    if (const std::optional<std::string> reason = preloadedLibrary()) GTEST_SKIP() << *reason;
    fs::create_directory(work());
  }
  fs::path work() const { return scratch_ / "work"; }

  // Runs `run` at each limit of the window until enough whole runs came in
  // a row; every run must end in one of the two right ways.
  template <typename Run>
  void scan(rlim_t step, Run run) {
    int outOfMemory = 0;
    int wholeInARow = 0;
    bool started = false;
    for (rlim_t limit = kFirstLimit; limit <= kLastLimit && wholeInARow < kWholeRunsToEnd;
         limit += step) {
      // Each run starts afresh: the list, no state files.
      fs::remove_all(work());
      fs::create_directory(work());
      fs::copy_file(exampleStationList(), work() / "STATES.TXT");
      const LimitedRun result = run(limit);
      Outcome outcome = classify(result);
      // Below every limit where the program got going, the loader itself
      // may die of a stack it cannot grow (seen on 32 bits), silently.
      if (outcome == Outcome::Wrong && !started && WIFSIGNALED(result.waitStatus) &&
          WTERMSIG(result.waitStatus) == SIGSEGV && result.output.empty())
        outcome = Outcome::NotLoaded;
      if (outcome != Outcome::NotLoaded) started = true;
      switch (outcome) {
        case Outcome::NotLoaded:
          break;
        case Outcome::WholeRun:
          ++wholeInARow;
          break;
        case Outcome::OutOfMemory:
          ++outOfMemory;
          wholeInARow = 0;
          break;
        case Outcome::Wrong:
          ADD_FAILURE() << "under a limit of " << limit / kKb << " kB: wait status "
                        << result.waitStatus << ", standard error " << result.errors
                        << ", output ending "
                        << result.output.substr(
                               result.output.size() > 300 ? result.output.size() - 300 : 0);
          wholeInARow = 0;
          break;
      }
    }
    EXPECT_EQ(wholeInARow, kWholeRunsToEnd) << "no limit in the window was enough for a run";
    EXPECT_GT(outOfMemory, 0) << "no limit in the window let memory run out";
  }

  ScratchDir scratch_;
};

TEST_F(OutOfMemory, PipedIsTheStopOutOfMemoryWhereverItRunsOut) {
  scan(16 * kKb, [&](rlim_t limit) { return runPiped(work(), scratch_.path(), limit); });
}

TEST_F(OutOfMemory, OnATerminalIsTheStopOutOfMemoryWhereverItRunsOut) {
  SUBFORGE_SKIP_WITHOUT_PTY();
  scan(64 * kKb, [&](rlim_t limit) { return runOnTerminal(work(), limit); });
}

}  // namespace
}  // namespace subforge::testing

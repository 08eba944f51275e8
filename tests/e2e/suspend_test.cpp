// SPDX-License-Identifier: MIT
// Suspend and resume under an interactive shell with job control, in tmux:
// stopped by SIGTSTP the program gives the terminal back as the shell had
// it; after fg it sets raw mode again, draws its screen again and takes
// keys at once; the run then ends normally with the terminal as before.
// Put in the background with bg, it stops again when it reads the terminal,
// or, under tostop, when it would draw; it leaves the keys typed to the
// shell to the shell, and goes on after fg.
//
// The shell's prompt is "$ "; where it first stands depends on what the
// shell prints before it (warnings about a locale that is not installed,
// say), so the tests look for it at the cursor.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include "support/terminal_fixture.h"

namespace subforge::testing {
namespace {

class Suspend : public TerminalFixture {
 protected:
  // Types a command line into the shell.
  void command(const std::string& line) {
    session().type(line);
    session().press("Enter");
  }
  // Waits for a file that a command writes.
  bool waitForFile(const std::filesystem::path& file) {
    return session().waitForScreen([&](const PaneScreen&) { return !readFile(file).empty(); });
  }
  std::filesystem::path controlFile(const char* name) const { return control() / name; }

  // Waits until the shell's prompt stands at the cursor, wherever that is.
  ::testing::AssertionResult promptShown() {
    if (session().waitForScreen([&](const PaneScreen& s) {
          const PaneCursor cursor = session().cursor();
          return cursor.x == 2 && s.at(cursor.y + 1, 1, 2) == "$ ";
        }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "no prompt at the cursor; " << session().screen().dump();
  }

  // Starts the interactive shell and in it the program, whose process id
  // it returns (0 when that failed). The shell's job is the program itself,
  // or with `byScript` a shell script that runs it, in the same process
  // group. `stty` settings are made first; the terminal's settings before
  // the run are in the control file "before".
  pid_t startProgramInShell(bool byScript = false, const std::string& stty = "") {
    session().startShell();
    if (!promptShown()) return 0;
    if (!stty.empty()) {
      command("stty " + stty);
      if (!promptShown()) return 0;
    }
    const std::string before = controlFile("before").string();
    command("stty -a > '" + before + "'");
    if (!waitForFile(before)) return 0;
    // The job's first process writes its process id.
    const std::string run = byScript ? "\"$0\"; :" : "exec \"$0\"";
    command("sh -c 'echo $$ > \"$1\"; " + run + "' '" + std::string(SUBFORGE_BINARY) + "' '" +
            controlFile("pid").string() + "'");
    if (!reaches(screens::menu(), "detail menu") || !waitForFile(controlFile("pid"))) return 0;
    const pid_t first = static_cast<pid_t>(std::stol(readFile(controlFile("pid"))));
    if (!byScript) return first;
    // The script's one child is the program.
    const std::string children =
        readFile("/proc/" + std::to_string(first) + "/task/" + std::to_string(first) + "/children");
    return children.empty() ? 0 : static_cast<pid_t>(std::stol(children));
  }

  // Waits until the shell reports the job stopped.
  ::testing::AssertionResult shellReportsStop() {
    if (session().waitForScreen([](const PaneScreen& s) {
          for (int row = 1; row <= 25; ++row)
            if (s.trimmedRow(row).find("Stopped") != std::string::npos) return true;
          return false;
        }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the shell did not report the stop; " << session().screen().dump();
  }

  // From the question screen on: Y, the normal end, status 0, the settings
  // as before the run, the state files of `level`.
  void answerAndExpectNormalEnd(const std::vector<std::string>& records, int level) {
    session().type("Y");
    // The normal end leaves a blank screen with the cursor at row 13,
    // column 10, where the shell's prompt then appears.
    ASSERT_TRUE(session().waitForText(13, 10, "$ ")) << session().screen().dump();
    const std::string after = controlFile("after").string();
    const std::string status = controlFile("status").string();
    command("echo $? > '" + status + "'; stty -a > '" + after + "'");
    ASSERT_TRUE(waitForFile(after));
    EXPECT_EQ(readFile(status), "0\n");
    EXPECT_EQ(readFile(after), readFile(controlFile("before"))) << "the settings after the run";
    StateFileCheck files = checkRunFiles(work(), records, recordWidth(level), {"STATES.TXT"});
    EXPECT_TRUE(files.ok) << files.why;
  }
};

// The state of a process as /proc shows it: 'T' stopped, 'S' sleeping, ...;
// 0 when it is gone.
char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const std::size_t end = line.rfind(") ");
  return end == std::string::npos || end + 2 >= line.size() ? 0 : line[end + 2];
}

TEST_F(Suspend, StoppedAndContinuedByTheShellTheRunGoesOn) {
  std::vector<std::string> records = useExampleList();
  const pid_t pid = startProgramInShell();
  ASSERT_GT(pid, 0) << session().screen().dump();

  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(shellReportsStop());
  EXPECT_TRUE(session().cursor().visible);
  const std::string stopped = controlFile("stopped").string();
  command("stty -a > '" + stopped + "'");
  ASSERT_TRUE(waitForFile(stopped));
  EXPECT_EQ(readFile(stopped), readFile(controlFile("before"))) << "the settings while stopped";

  command("fg");
  ASSERT_TRUE(reaches(screens::menu(), "detail menu, drawn again"));
  EXPECT_FALSE(session().cursor().visible);
  session().type("3");
  ASSERT_TRUE(reaches(screens::question(), "question screen", std::chrono::seconds(2)))
      << "the key was not taken at once";
  answerAndExpectNormalEnd(records, 3);
}

// A list long enough that its distribution takes seconds.
std::string longStationList(std::size_t count) {
  std::string list;
  char record[32];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(record, sizeof record, "%sQX%06zu\r\n", i % 2 == 0 ? "AL" : "CA", i);
    list += record;
  }
  return list;
}

// The line counter on the progress screen, or 0.
long shownLineCounter(const PaneScreen& screen) {
  static const std::regex counter(R"(Data Line Number  : ([0-9]+) .*)");
  std::smatch match;
  std::string row = screen.at(14, 20, std::string::npos);
  return std::regex_match(row, match, counter) ? std::stol(match[1]) : 0;
}

// On a terminal set to tostop a job in the background may not write to
// it: the first frame that the run would draw there stops it (SIGTTOU), as
// any write of the main thread would, and nothing is drawn over the shell
// until fg. The job is stopped by SIGSTOP, which the program does not see,
// so that it keeps the terminal as its own and would draw on.
TEST_F(Suspend, InTheBackgroundUnderTostopItDrawsNothingUntilFg) {
  const std::string list = longStationList(300'000);
  writeFile(work() / "STATES.TXT", list);
  const pid_t pid = startProgramInShell(false, "tostop");
  ASSERT_GT(pid, 0) << session().screen().dump();
  session().type("1");
  ASSERT_TRUE(session().waitForScreen([](const PaneScreen& s) {
    return shownLineCounter(s) > 1000;
  })) << session().screen().dump();

  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(shellReportsStop());
  ASSERT_TRUE(promptShown());
  const std::size_t before = session().paneOutput().size();
  command("bg");
  EXPECT_TRUE(promptShown());  // not if frames were drawn over it
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (processState(pid) != 'T' && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(processState(pid), 'T') << "the run went on in the background";
  const std::string sent = session().paneOutput().substr(before);
  static const std::regex cursorMove("\x1b\\[[0-9]+;[0-9]+H");
  EXPECT_FALSE(std::regex_search(sent, cursorMove)) << "drawn in the background";
  EXPECT_EQ(sent.find("Data Line Number"), std::string::npos) << "drawn in the background";

  command("fg");
  ASSERT_TRUE(reaches(screens::question(), "question screen", std::chrono::seconds(60)));
  answerAndExpectNormalEnd(plainRecords(list), 1);
}

// In the background the run waits for the terminal: a key wait there stops
// the program, as any job that reads its terminal stops, and a command
// typed to the shell is the shell's. After fg the screen is drawn again and
// the run goes on. The job is the program, or a script that runs it (the
// program's parent is then in its own process group).
class SuspendInTheBackground : public Suspend, public ::testing::WithParamInterface<bool> {};

TEST_P(SuspendInTheBackground, ItStopsAtAKeyWaitAndGoesOnAfterFg) {
  const bool byScript = GetParam();
  std::vector<std::string> records = useExampleList();
  const pid_t pid = startProgramInShell(byScript);
  ASSERT_GT(pid, 0) << session().screen().dump();

  // As Ctrl-Z would stop it: the whole job.
  ASSERT_EQ(kill(-getpgid(pid), SIGTSTP), 0);
  ASSERT_TRUE(shellReportsStop());
  ASSERT_TRUE(promptShown());
  command("bg");
  ASSERT_TRUE(promptShown());
  // Continued in the background, it stops again at the menu's key wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (processState(pid) != 'T' && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  const std::string typed = controlFile("typed").string();
  command("echo 'the shell took it' > '" + typed + "'");
  ASSERT_TRUE(waitForFile(typed)) << session().screen().dump();
  EXPECT_EQ(readFile(typed), "the shell took it\n");
  EXPECT_EQ(processState(pid), 'T') << "the program in the background did not wait stopped";
  const std::string stopped = controlFile("stopped").string();
  command("stty -a > '" + stopped + "'");
  ASSERT_TRUE(waitForFile(stopped));
  EXPECT_EQ(readFile(stopped), readFile(controlFile("before"))) << "the settings while stopped";

  command("fg");
  ASSERT_TRUE(reaches(screens::menu(), "detail menu, drawn again"));
  session().type("4");
  ASSERT_TRUE(reaches(screens::question(), "question screen"));
  answerAndExpectNormalEnd(records, 4);
}

INSTANTIATE_TEST_SUITE_P(JobOrScript, SuspendInTheBackground, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "RunByAScript" : "TheProgramItself";
                         });

}  // namespace
}  // namespace subforge::testing

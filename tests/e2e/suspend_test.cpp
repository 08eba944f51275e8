// Suspend and resume under an interactive shell with job control, in tmux:
// stopped by SIGTSTP the program gives the terminal back as the shell had
// it; after fg it sets raw mode again, draws its screen again and takes
// keys at once; the run then ends normally with the terminal as before.
#include <signal.h>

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
};

TEST_F(Suspend, StoppedAndContinuedByTheShellTheRunGoesOn) {
  std::vector<std::string> records = useExampleList();
  session().startShell();
  ASSERT_TRUE(session().waitForText(1, 1, "$ ")) << session().screen().dump();
  const std::string before = controlFile("before").string();
  command("stty -a > '" + before + "'");
  ASSERT_TRUE(waitForFile(before));
  // The shell's job is the program itself, whose process id it writes.
  command("sh -c 'echo $$ > \"$1\"; exec \"$0\"' '" + std::string(SUBFORGE_BINARY) + "' '" +
          controlFile("pid").string() + "'");
  ASSERT_TRUE(reaches(screens::menu(), "detail menu"));
  ASSERT_TRUE(waitForFile(controlFile("pid")));
  const pid_t pid = static_cast<pid_t>(std::stol(readFile(controlFile("pid"))));

  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(session().waitForScreen([](const PaneScreen& s) {
    for (int row = 1; row <= 25; ++row)
      if (s.trimmedRow(row).find("Stopped") != std::string::npos) return true;
    return false;
  })) << "the shell did not report the stop; "
      << session().screen().dump();
  EXPECT_TRUE(session().cursor().visible);
  const std::string stopped = controlFile("stopped").string();
  command("stty -a > '" + stopped + "'");
  ASSERT_TRUE(waitForFile(stopped));
  EXPECT_EQ(readFile(stopped), readFile(before)) << "the settings while stopped";

  command("fg");
  ASSERT_TRUE(reaches(screens::menu(), "detail menu, drawn again"));
  EXPECT_FALSE(session().cursor().visible);
  session().type("3");
  ASSERT_TRUE(reaches(screens::question(), "question screen", std::chrono::seconds(2)))
      << "the key was not taken at once";
  session().type("Y");
  // The normal end leaves a blank screen with the cursor at row 13,
  // column 10, where the shell's prompt then appears.
  ASSERT_TRUE(session().waitForText(13, 10, "$ ")) << session().screen().dump();

  const std::string after = controlFile("after").string();
  const std::string status = controlFile("status").string();
  command("echo $? > '" + status + "'; stty -a > '" + after + "'");
  ASSERT_TRUE(waitForFile(after));
  EXPECT_EQ(readFile(status), "0\n");
  EXPECT_EQ(readFile(after), readFile(before)) << "the settings after the run";
  StateFileCheck files = checkRunFiles(work(), records, recordWidth(3), {"STATES.TXT"});
  EXPECT_TRUE(files.ok) << files.why;
}

}  // namespace
}  // namespace subforge::testing

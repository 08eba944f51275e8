// SPDX-License-Identifier: MIT
// Whole runs of the program on a real terminal (a tmux pane of 80 by 25):
// the screens in order, the keys only a terminal sends, the files a run
// leaves, and the three ways a run ends (normal end, fatal stop, break
// stop) with the terminal given back each time.
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "forward/region_names.h"
#include "support/child_process.h"
#include "support/pseudo_terminal.h"
#include "support/pty_child.h"
#include "support/sanitized_build.h"
#include "support/terminal_fixture.h"

namespace subforge::testing {
namespace {

namespace fs = std::filesystem;

class TerminalRun : public TerminalFixture {};

class DetailLevel : public TerminalFixture, public ::testing::WithParamInterface<int> {};

// A run through every screen at each detail level: the menu, the progress
// screen, the question, and the normal end with every record cut to the
// level's width. The list is the example list many times over, so that the
// progress screen stays up for a while; the program is stopped (SIGSTOP)
// while it shows it, and the screen must then show a record's number and
// the region of that record, or of the one before it while that record's
// file is being opened.
TEST_P(DetailLevel, RunsFromMenuToNormalEnd) {
  const int level = GetParam();
  const std::string example = readFile(exampleStationList());
  const std::vector<std::string> exampleRecords = plainRecords(example);
  constexpr int kCopies = 1000;
  std::string list;
  std::vector<std::string> records;
  for (int i = 0; i < kCopies; ++i) {
    list += example;
    records.insert(records.end(), exampleRecords.begin(), exampleRecords.end());
  }
  writeFile(work() / "STATES.TXT", list);

  session().start();
  ASSERT_TRUE(reaches(screens::menu(), "detail menu"));
  EXPECT_FALSE(session().cursor().visible) << "the cursor is shown at a key choice";
  session().type(std::to_string(level));

  // The first record's number is drawn before its file is opened; the stop
  // waits until a record's region is on the screen as well, so that a slow
  // machine (an emulator) is not stopped between the two halves of record 1.
  ASSERT_TRUE(session().waitForText(14, 20, "Data Line Number  :"));
  ASSERT_TRUE(session().waitForText(15, 20, "Writing Data For  :")) << session().screen().dump();
  const pid_t program = session().programPid();
  ASSERT_GT(program, 0);
  ASSERT_EQ(kill(program, SIGSTOP), 0);
  // The screen settles once the terminal has taken what was sent before.
  PaneScreen shown = session().screen();
  for (PaneScreen before; before != shown;) {
    before = shown;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    shown = session().screen();
  }
  const std::string counter = shown.at(14, 40, 10).substr(0, shown.at(14, 40, 10).find(' '));
  const std::size_t line = counter.empty() ? 0 : std::stoul(counter);
  ASSERT_TRUE(line >= 1 && line <= records.size()) << shown.dump();
  const auto regionOf = [&](std::size_t record) {
    RegionNames names;
    names.lookup(std::string_view(records[record - 1]).substr(0, 2));
    return std::string(names.shownName());
  };
  EXPECT_TRUE(shown == screens::progress(level, counter, regionOf(line)) ||
              (line > 1 && shown == screens::progress(level, counter, regionOf(line - 1))))
      << "record " << line << ": " << shown.dump();
  EXPECT_FALSE(session().cursor().visible);
  ASSERT_EQ(kill(program, SIGCONT), 0);

  // The 122,000 records take a few seconds on a plain build; a sanitizer or
  // an emulator makes that ten times as long.
  ASSERT_TRUE(reaches(screens::question(), "question screen", std::chrono::minutes(2)));
  EXPECT_FALSE(session().cursor().visible);
  session().type("Y");
  expectNormalEnd();
  fs::remove(work() / "STATES.TXT");
  StateFileCheck files = checkRunFiles(work(), records, recordWidth(level), {});
  EXPECT_TRUE(files.ok) << files.why;
  EXPECT_EQ(session().bells(), 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, DetailLevel, ::testing::Values(1, 2, 3, 4),
                         [](const auto& info) { return "Level" + std::to_string(info.param); });

// One answer of the entry screen: the text typed first, then editing keys
// (tmux key names, or "=text" for text typed as it is), what the entry line
// then shows, and the answer the entry stores.
struct EntryCase {
  std::string typed;
  std::vector<std::string> edits;
  std::string shown;
  std::string stored;
};

// The nine answers, each edited with keys that only a terminal sends as
// escape sequences (or as Delete, for Backspace).
const std::vector<EntryCase> kEntries = {
    {"abc", {"Left", "Left", "IC", "=X"}, "aXbc", "aXbc"},  // Ins: insert mode
    {"Springfield IL", {"C-Left", "Left", "IC", "=,"}, "Springfield, IL", "Springfield, IL"},
    {"123x45", {"Left", "Left", "Left", "DC"}, "12345", "12345"},  // Del
    {"Pt", {"Home", "Right", "IC", "=a"}, "Pat", "Pat"},           // Home, Right
    {"45.01",
     {"Home", "IC", "=1", "End", "Right"},
     "145.01 ",
     "145.01"},                                                    // End; Right adds a blank
    {"junk", {"Escape"}, "", ""},                                  // Escape erases the line
    {"223.45", {"BSpace"}, "223.4", "223.4"},                      // Backspace
    {"441 0", {"C-Left", "Left", "=."}, "441.0", "441.0"},         // Ctrl-Left, overwrite
    {"XYZ 9.0", {"Home", "C-Right", "=1"}, "XYZ 1.0", "XYZ 1.0"},  // Ctrl-Right
};

// The N path: the explanation, nine entries typed and edited on the
// terminal, the review screen, and MY-INFO written with the answers.
TEST_F(TerminalRun, EnteredDetailsAreReviewedAndWritten) {
  std::vector<std::string> records = useExampleList();
  goToFirstEntry(2);

  std::vector<std::string> answers;
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    const EntryCase& entry = kEntries[i];
    const int row = screens::promptRow(static_cast<int>(i));
    SCOPED_TRACE("answer " + std::to_string(i + 1) + ", typed \"" + entry.typed + "\"");
    ASSERT_TRUE(session().waitForText(row, 10, screens::prompts()[i])) << session().screen().dump();
    // Typing starts right after the prompt, with the cursor shown there.
    ASSERT_TRUE(session().waitForScreen([&](const PaneScreen&) {
      PaneCursor cursor = session().cursor();
      return cursor.x == 54 && cursor.y == row - 1 && cursor.visible;
    })) << "the cursor is not shown at row "
        << row << ", column 55";

    session().type(entry.typed);
    ASSERT_TRUE(session().waitForText(row, 55, entry.typed)) << session().screen().dump();
    for (const std::string& edit : entry.edits) {
      if (edit[0] == '=')
        session().type(edit.substr(1));
      else
        session().press(edit);
    }
    // The line as edited, and nothing after it.
    std::string line = entry.shown + std::string(26 - entry.shown.size(), ' ');
    EXPECT_TRUE(session().waitForText(row, 55, line)) << session().screen().dump();
    session().press("Enter");
    answers.push_back(entry.stored);
  }

  std::vector<std::string> reviewed = answers;
  reviewed[0] = "AXBC";  // the call letters are upper-cased after the entry
  ASSERT_TRUE(reaches(screens::review(reviewed), "review screen"));
  EXPECT_FALSE(session().cursor().visible);
  session().type("y");
  expectNormalEnd();
  EXPECT_EQ(readFile(work() / "MY-INFO"), expectedMyInfo(answers));
  StateFileCheck files = checkRunFiles(work(), records, recordWidth(2), {"STATES.TXT", "MY-INFO"});
  EXPECT_TRUE(files.ok) << files.why;
}

// Wrong keys at the menu, also keys that arrive as escape sequences, ring
// the bell once each and change nothing on the screen; a right key then
// chooses the level.
TEST_F(TerminalRun, WrongKeysAtMenuRingTheBellAndChangeNothing) {
  std::vector<std::string> records = useExampleList();
  session().start();
  ASSERT_TRUE(reaches(screens::menu(), "detail menu"));
  const std::vector<std::string> wrongKeys = {
      "=x", "=" + keyPastTheLastLevel(), "F1", "Up", "Enter", "Escape", "C-c"};
  for (std::size_t i = 0; i < wrongKeys.size(); ++i) {
    const std::string& key = wrongKeys[i];
    if (key[0] == '=')
      session().type(key.substr(1));
    else
      session().press(key);
    // One key at a time: a lone Escape is told from the start of a
    // sequence only by the pause after it.
    EXPECT_TRUE(session().waitForBells(static_cast<int>(i + 1)))
        << "no bell for " << key << "; " << session().bells() << " bells in all";
  }
  EXPECT_EQ(session().screen(), screens::menu()) << session().screen().dump();
  EXPECT_FALSE(session().cursor().visible);

  session().type("3");
  ASSERT_TRUE(reaches(screens::question(), "question screen"));
  EXPECT_EQ(session().bells(), static_cast<int>(wrongKeys.size()));
  session().type("Y");
  expectNormalEnd();
  StateFileCheck files = checkRunFiles(work(), records, recordWidth(3), {"STATES.TXT"});
  EXPECT_TRUE(files.ok) << files.why;
}

// Keys typed before the program has started are taken by the menu in the
// order typed: the wrong one rings the bell, the 2 chooses the level.
TEST_F(TerminalRun, KeysTypedAheadAreTakenByTheMenu) {
  std::vector<std::string> records = useExampleList();
  session().start(/*hold=*/true);
  session().type("x2");
  session().release();
  ASSERT_TRUE(reaches(screens::question(), "question screen, with no key typed after the start"));
  EXPECT_EQ(session().bells(), 1);
  session().type("Y");
  expectNormalEnd();
  StateFileCheck files = checkRunFiles(work(), records, recordWidth(2), {"STATES.TXT"});
  EXPECT_TRUE(files.ok) << files.why;
}

// Without a station list the run stops after the menu with the failure
// report, an empty line, and the prompt for a key; a key ends it with
// status 1. The state files keep what the header pass wrote.
TEST_F(TerminalRun, MissingStationListIsAFatalStop) {
  session().start();
  ASSERT_TRUE(reaches(screens::menu(), "detail menu"));
  session().type("1");

  const std::regex report(
      "File not found in line 4 of module SUBFORGE at address [0-9A-F]{4}:[0-9A-F]{4}");
  int reportRow = 0;
  bool shown = session().waitForScreen([&](const PaneScreen& s) {
    for (int row = 1; row + 2 <= TmuxSession::kRows; ++row)
      if (std::regex_match(s.trimmedRow(row), report) &&
          s.trimmedRow(row + 2) == "Hit any key to return to system") {
        reportRow = row;
        return true;
      }
    return false;
  });
  ASSERT_TRUE(shown) << session().screen().dump();
  PaneScreen screen = session().screen();
  EXPECT_EQ(screen.trimmedRow(reportRow + 1), "") << screen.dump();
  EXPECT_EQ(screen.trimmedRow(8), std::string(9, ' ') + screens::kTitle) << screen.dump();
  EXPECT_FALSE(session().waitForExit(std::chrono::milliseconds(300)).has_value())
      << "the program ended without waiting for a key";

  EXPECT_EQ(session().pressUntilExit("Space"), 1);
  expectTerminalGivenBack();
  StateFileCheck files = checkRunFiles(work(), {}, recordWidth(1), {});
  EXPECT_TRUE(files.ok) << files.why;
}

// Ctrl-C in the middle of an answer: "*Break*" right after the typed
// characters, the prompt for a key on the next row, status 130 after the
// key, and no MY-INFO. The distribution had finished and stays.
TEST_F(TerminalRun, CtrlCDuringAnEntryIsTheBreakStop) {
  std::vector<std::string> records = useExampleList();
  goToFirstEntry(1);
  session().type("ab");
  ASSERT_TRUE(session().waitForText(10, 55, "ab "));
  session().press("Home");  // the break still shows after the whole text
  session().press("C-c");

  ASSERT_TRUE(session().waitForText(10, 10, std::string(screens::prompts()[0]) + "ab*Break* "))
      << session().screen().dump();
  ASSERT_TRUE(session().waitForText(11, 1, "Hit any key to return to system"))
      << session().screen().dump();
  EXPECT_FALSE(session().waitForExit(std::chrono::milliseconds(300)).has_value())
      << "the program ended without waiting for a key";

  EXPECT_EQ(session().pressUntilExit("Enter"), 130);
  expectTerminalGivenBack();
  EXPECT_FALSE(fileExists(work() / "MY-INFO"));
  StateFileCheck files = checkRunFiles(work(), records, recordWidth(1), {"STATES.TXT"});
  EXPECT_TRUE(files.ok) << files.why;
}

// The system refuses the program the thread that draws its frames (a
// process limit: ulimit -u, a cgroup's pids.max): the run stops at once as
// the stop for lack of memory, status 1, with the terminal's settings as
// they were and no file written.
TEST(TerminalRunUnderAProcessLimit, StopsAsOutOfMemoryWithTheTerminalGivenBack) {
  SUBFORGE_SKIP_WITHOUT_PTY();
#ifdef SUBFORGE_E2E_SANITIZED
  GTEST_SKIP() << "a sanitizer's runtime needs threads of its own, which the limit refuses";
#endif
  if (SUBFORGE_UNDER_EMULATOR)
    GTEST_SKIP() << "the emulator needs threads of its own, which the limit refuses";
  ScratchDir scratch;
  const fs::path work = scratch.path() / "work";
  fs::create_directory(work);
  fs::copy_file(exampleStationList(), work / "STATES.TXT");
  // Where the child runs as user nobody, it finds its way to its directory,
  // and could write there: that it writes nothing is the run's own doing.
  fs::permissions(scratch.path(), fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);
  fs::permissions(work, fs::perms::others_all, fs::perm_options::add);
  constexpr uid_t kNobody = 65534;
  std::string program = SUBFORGE_BINARY;
  if (geteuid() == 0) program = programForUser(kNobody, program, work, scratch.path() / "bin");
  if (program.empty()) GTEST_SKIP() << "user nobody cannot run " << SUBFORGE_BINARY << " here";
  PtyOptions options{work};
  options.processLimit = 0;
  PtyChild child(program, options);
  const std::optional<ChildExit> exit = child.wait(std::chrono::seconds(10));
  ASSERT_TRUE(exit.has_value()) << "the run went on: " << child.output();
  ASSERT_TRUE(WIFEXITED(exit->waitStatus)) << exit->waitStatus;
  if (WEXITSTATUS(exit->waitStatus) == 126) GTEST_SKIP() << "no process limit can be set here";
  EXPECT_EQ(WEXITSTATUS(exit->waitStatus), 1) << child.output();
  EXPECT_NE(child.output().find("Out of memory"), std::string::npos) << child.output();
  EXPECT_EQ(child.output().find("Your Choice"), std::string::npos) << "the menu was drawn";
  EXPECT_TRUE(sameAttributes(child.settings(), child.originalSettings()));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(work)) ++entries;
  EXPECT_EQ(entries, 1u) << "only STATES.TXT";
}

}  // namespace
}  // namespace subforge::testing

// SPDX-License-Identifier: MIT
// The program on terminals of other sizes than 80 by 25: a whole run on 80
// by 24, the size most terminal windows open with, shows every screen as on
// 80 by 25 (row 25, which the program never writes, is left out); a window
// resized during an entry shows the same screen as one that was 80 by 25
// throughout; a smaller terminal stops the program before its first screen.
#include <chrono>

#include "support/terminal_fixture.h"

namespace subforge::testing {
namespace {

namespace fs = std::filesystem;

class TerminalSize : public TerminalFixture {};

// The entry screen with the answers typed so far, each on its prompt's row.
PaneScreen entryScreen(const std::vector<std::string>& answers) {
  PaneScreen screen = PaneScreen::blankScreen();
  for (std::size_t i = 0; i < answers.size(); ++i)
    screen.put(screens::promptRow(static_cast<int>(i)), 10, screens::prompts()[i] + answers[i]);
  return screen;
}

TEST_F(TerminalSize, AWholeRunOn80By24IsTheRunOf80By25) {
  usePaneSize(24, 80);
  std::vector<std::string> records = useExampleList();
  session().start();
  ASSERT_TRUE(reaches(screens::menu(), "detail menu"));
  session().type("2");
  ASSERT_TRUE(reaches(screens::question(), "question screen"));
  session().type("N");
  ASSERT_TRUE(reaches(screens::explanation(), "explanation screen"));
  session().press("Space");

  const std::vector<std::string> answers = {
      "qx9abc", "Springfield, IL", "12345", "Pat", "145.01", "", "223.4", "441.0", "XYZ 1.0"};
  for (std::size_t i = 0; i < answers.size(); ++i) {
    std::vector<std::string> typed(answers.begin(), answers.begin() + static_cast<long>(i));
    typed.push_back("");
    ASSERT_TRUE(reaches(entryScreen(typed), "entry screen")) << "answer " << i + 1;
    const PaneCursor cursor = session().cursor();
    EXPECT_EQ(cursor.x, 54);
    EXPECT_EQ(cursor.y, screens::promptRow(static_cast<int>(i)) - 1);
    EXPECT_TRUE(cursor.visible);
    session().type(answers[i]);
    session().press("Enter");
  }
  std::vector<std::string> reviewed = answers;
  reviewed[0] = "QX9ABC";
  ASSERT_TRUE(reaches(screens::review(reviewed), "review screen"));
  session().type("Y");
  expectNormalEnd();
  EXPECT_EQ(readFile(work() / "MY-INFO"), expectedMyInfo(answers));
  StateFileCheck files = checkRunFiles(work(), records, recordWidth(2), {"STATES.TXT", "MY-INFO"});
  EXPECT_TRUE(files.ok) << files.why;
  EXPECT_EQ(session().bells(), 0);
}

// A window larger than 80 by 25 shows the screens at its top left; shrunk
// to 80 by 25 (and to 80 by 24) during an entry it shows exactly the screen
// of a run that was 80 by 25 throughout, typed text and cursor included,
// and typing goes on there.
TEST_F(TerminalSize, ShrinkingDuringAnEntryShowsTheScreenOf80By25) {
  usePaneSize(30, 100);
  std::vector<std::string> records = useExampleList();
  goToFirstEntry(1);
  session().type("ab");
  ASSERT_TRUE(reaches(entryScreen({"ab"}), "entry screen on 100 by 30"));

  for (const auto& [rows, columns] : {std::pair{25, 80}, std::pair{24, 80}, std::pair{25, 80}}) {
    session().resize(rows, columns);
    ASSERT_TRUE(reaches(entryScreen({"ab"}), "entry screen after the resize"))
        << columns << "x" << rows;
    const PaneCursor cursor = session().cursor();
    EXPECT_EQ(cursor.x, 56);
    EXPECT_EQ(cursor.y, 9);
    EXPECT_TRUE(cursor.visible);
  }
  session().type("c");
  ASSERT_TRUE(reaches(entryScreen({"abc"}), "entry screen after typing on"));
}

// Smaller than 80 by 24: the message, status 1, and nothing written.
TEST_F(TerminalSize, SmallerThan80By24StopsBeforeTheFirstScreen) {
  usePaneSize(24, 79);
  useExampleList();
  session().start();
  std::optional<int> status = session().waitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_TRUE(session().waitForScreen([](const PaneScreen& s) {
    for (int row = 1; row <= 24; ++row)
      if (s.trimmedRow(row) == "Requires a screen of at least 80 columns and 24 rows") return true;
    return false;
  })) << session().screen().dump();
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(work())) ++entries;
  EXPECT_EQ(entries, 1u) << "only STATES.TXT";
  expectTerminalGivenBack();
}

}  // namespace
}  // namespace subforge::testing

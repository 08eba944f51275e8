// SPDX-License-Identifier: MIT
// A fixture for whole runs of the program on a tmux terminal: a scratch
// directory with the program's working directory and the session's control
// directory, the session itself, and the screens the program is expected to
// show, to compare the whole pane against.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "forward/detail_levels.h"
#include "subforge_config.h"
#include "support/run_files.h"
#include "support/screen_rows.h"
#include "support/tmux_session.h"

namespace subforge::testing {

// The program's screens, as the operator sees them.
namespace screens {

inline PaneScreen menu() {
  PaneScreen screen = PaneScreen::blankScreen();
  for (const PlacedText& placed : detailMenuTexts())
    screen.put(placed.row, placed.column, placed.text);
  return screen;
}

// Detail level `level`, counted from 1 as the menu's keys count.
inline const DetailLevel& detailLevel(int level) {
  return std::span(kDetailLevels).subspan(static_cast<std::size_t>(level - 1)).front();
}

inline constexpr const char* kTitle =
    "SUBFORGE -- Forward Sub-File Creator -- By QX0ZZZ -- Ver 3.00";

// The progress screen while record `line` (shown as the line counter) of
// the region `regionName` (38 characters) is written.
inline PaneScreen progress(int level, const std::string& counter, const std::string& regionName) {
  const DetailLevel& detail = detailLevel(level);
  return PaneScreen::blankScreen()
      .put(8, 10, kTitle)
      .put(13, 20, "Reading Data From : STATES.TXT")
      .put(14, 20, "Data Line Number  : " + counter + " ")
      .put(15, 20, "Writing Data For  : " + regionName)
      .put(20, detail.messageColumn, detail.optionMessage);
}

inline PaneScreen question() {
  return PaneScreen::blankScreen()
      .put(13, 20, "Have YOU sent an update of your BBS")
      .put(14, 20, "system to the database? ----- <Y/N>");
}

inline PaneScreen explanation() {
  return PaneScreen::blankScreen()
      .put(10, 10, "Ok, please enter the  data requested.  A file called  MY-INFO")
      .put(11, 10, "will be created on your  hard drive root directory.  You will")
      .put(12, 10, "be asked to input 2 USER  and  2 BBS ONLY frequencys.  If you")
      .put(13, 10, "have more then 2, please list the ones most often used.  Once")
      .put(
          14, 10,
          std::string("the file has been written please send it to ") + SUBFORGE_MAINTAINER_ADDRESS)
      .put(15, 10, "so that the database can be up-dated with this information.")
      .put(18, 10, "Press any key to continue");
}

inline const std::array<const char*, 9>& prompts() {
  static constexpr std::array<const char*, 9> kPrompts{
      "Enter your call letters....................: ",
      "Enter your City & State ...................: ",
      "Enter Zip Code (Should Agree With City) ...: ",
      "Enter SysOp's First Name ..................: ",
      "Enter USER Port Frequency #1 ..............: ",
      "Enter USER Port Frequency #2 ..............: ",
      "Enter BBS ONLY Port Frequency #1 ..........: ",
      "Enter BBS ONLY Port Frequency #2 ..........: ",
      "Enter BBS Software In Use .................: ",
  };
  return kPrompts;
}
inline int promptRow(int answer) {
  return 10 + answer;
}  // answer from 0

// The review screen for nine stored answers (the first one upper-cased
// already), each short enough to stay on its row.
inline PaneScreen review(const std::vector<std::string>& answers) {
  static constexpr std::array<const char*, 9> kLabels{
      "BBS Call ........: ", "City & State ....: ", "Zip Code ........: ",
      "SysOp ...........: ", "USER Port 1 .....: ", "USER Port 2 .....: ",
      "BBS  Port 1 .....: ", "BBS  Port 2 .....: ", "Software ........: ",
  };
  PaneScreen screen = PaneScreen::blankScreen();
  for (std::size_t i = 0; i < 9; ++i)
    screen.put(4 + static_cast<int>(i), 20, std::string(kLabels[i]) + answers.at(i));
  return screen.put(15, 20, "Is this information correct <Y/N>");
}

}  // namespace screens

class TerminalFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto reason = TmuxSession::unavailable()) GTEST_SKIP() << *reason;
    std::filesystem::create_directory(work());
    std::filesystem::create_directory(control());
    session_ = std::make_unique<TmuxSession>(SUBFORGE_BINARY, work(), control());
  }

  // A pane of another size than 80 by 25, before the session starts.
  void usePaneSize(int rows, int columns) {
    session_ = std::make_unique<TmuxSession>(SUBFORGE_BINARY, work(), control(), rows, columns);
  }

  std::filesystem::path work() const { return scratch_ / "work"; }
  std::filesystem::path control() const { return scratch_ / "control"; }
  TmuxSession& session() { return *session_; }

  // Copies the example station list into the working directory and returns
  // its records.
  std::vector<std::string> useExampleList() {
    std::filesystem::copy_file(exampleStationList(), work() / "STATES.TXT");
    return plainRecords(readFile(exampleStationList()));
  }

  // Waits until the pane shows exactly `expected` (what fits of it on a
  // smaller pane, nothing else on a larger one); on a time-out the test
  // fails with both screens.
  ::testing::AssertionResult reaches(const PaneScreen& expected, const char* what,
                                     std::chrono::milliseconds limit = TmuxSession::kWait) {
    if (session().waitForScreen([&](const PaneScreen& s) { return s.shows(expected); }, limit))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the " << what << " did not appear. Expected " << expected.dump() << "Shown "
           << session().screen().dump();
  }

  // From the start of a run on the example list to the prompt of the first
  // answer: detail level `level`, N at the question, a key at the
  // explanation.
  void goToFirstEntry(int level) {
    session().start();
    ASSERT_TRUE(reaches(screens::menu(), "detail menu"));
    session().type(std::to_string(level));
    ASSERT_TRUE(reaches(screens::question(), "question screen"));
    session().type("N");
    ASSERT_TRUE(reaches(screens::explanation(), "explanation screen"));
    session().press("Space");
    ASSERT_TRUE(session().waitForText(10, 10, screens::prompts()[0]));
  }

  // The terminal after the program has ended: its settings as before the
  // run and the cursor shown.
  void expectTerminalGivenBack() {
    const std::string size = "rows " + std::to_string(session().rows()) + "; columns " +
                             std::to_string(session().columns()) + ";";
    EXPECT_NE(session().sttyBefore().find(size), std::string::npos)
        << "the terminal was not " << size << " " << session().sttyBefore();
    EXPECT_EQ(session().sttyAfter(), session().sttyBefore());
    EXPECT_TRUE(session().cursor().visible);
  }

  // The normal end: a blank screen with the cursor at row 13, column 10,
  // exit status 0, the terminal given back.
  void expectNormalEnd() {
    std::optional<int> status = session().waitForExit();
    ASSERT_TRUE(status.has_value()) << "the program did not end; " << session().screen().dump();
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(session().screen().blank()) << session().screen().dump();
    PaneCursor cursor = session().cursor();
    EXPECT_EQ(cursor.x, 9);
    EXPECT_EQ(cursor.y, 12);
    expectTerminalGivenBack();
  }

  // Declared first, so the session (and its server) goes before the files.
  ScratchDir scratch_;
  std::unique_ptr<TmuxSession> session_;
};

}  // namespace subforge::testing

// SPDX-License-Identifier: MIT
#include "forward/distribution_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "forward/pass_fixture.h"
#include "services/console/scan_codes.h"
#include "support/raised_failure.h"

namespace subforge {
namespace {

using namespace std::string_literals;
using testing::fileContent;
using testing::FsCall;
using testing::PassFixture;
using testing::raisedFailure;
using testing::writeFile;

// A record text that fills every field: call, city, sysop, zip, two user
// frequencies and two BBS frequencies.
const std::string kFullText =
    "W4XYZ   "
    "Huntsville              "
    "JONES    "
    "35801 "
    "145.010 "
    "145.030 "
    "145.050 "
    "223.400";

// Every record gets its CR LF, the last one too, so an empty string becomes an empty line and an
// empty list gives no bytes at all: lines({"", "ALx"}) is "\r\nALx\r\n". No end-of-file byte 1Ah
// is added; a test that needs one puts it in by hand.
std::string lines(std::initializer_list<std::string> records) {
  std::string bytes;
  for (const std::string& record : records) bytes += record + "\r\n";
  return bytes;
}

// All keys have to be typed before the pass starts, because run() returns only when the pass is
// over. The pass works on the fixture's own services, so a test can look at the screen, the open
// files and the failure state afterwards.
class DistributionPassTest : public PassFixture {
 protected:
  // Types `keys` ahead and runs the pass; the failure it raised, if any.
  std::optional<RunEnd> runPass(const std::string& keys) {
    device.typeChars(keys);
    return raisedFailure([&] { DistributionPass(services).run(); });
  }

  // The fields of the screen that a pass leaves, checked as whole rows.
  void expectProgressScreen(std::string_view lineNumber, std::string_view regionName,
                            int messageColumn, std::string_view message) {
    // Rows not listed here must be blank, so anything left over from the menu fails the check. The
    // line number comes with its own blanks, as in " 10 ", and columns count from 1: a message at
    // column 14 has 13 blanks before it.
    expectScreenRows({
        {8, std::string(9, ' ') + "SUBFORGE -- Forward Sub-File Creator -- By QX0ZZZ -- Ver 3.00"},
        {13, std::string(19, ' ') + "Reading Data From : STATES.TXT"},
        {14, std::string(19, ' ') + "Data Line Number  :" + std::string(lineNumber)},
        {15, std::string(19, ' ') + "Writing Data For  : " + std::string(regionName)},
        {20, std::string(messageColumn - 1, ' ') + std::string(message)},
    });
  }
};

// One detail level with the texts expected at its record width. The same station list is run at
// every level, so just these values differ from case to case.
struct Level {
  std::string key;
  std::string menuLine;       // its line of the detail menu
  std::string fullRecordCut;  // kFullText at the level's record width, trimmed
  std::string kl7aa;          // "   KL7AA  Anchorage" at that width
  int messageColumn;
  std::string message;
};

// GoogleTest finds this function by the type of its argument and uses it to name the case in a
// failure message, in place of a dump of the object's bytes.
void PrintTo(const Level& level, std::ostream* out) {
  *out << "detail level " << level.key;
}

class DetailLevelTest : public DistributionPassTest, public ::testing::WithParamInterface<Level> {};

TEST_P(DetailLevelTest, AppendsEveryKindOfRecordCutToTheRecordWidth) {
  const Level& level = GetParam();
  // The level's line of the menu, on every second row from row 10.
  const int menuRow = 10 + 2 * (std::stoi(level.key) - 1);
  // The row has to be watched before the run: the progress screen has replaced the menu by the
  // time the pass ends, so only the row's history can still show the menu line.
  device.watchRow(menuRow);
  // AL exists beforehand, so its HEAD line shows whether the pass appends to a state file or
  // replaces it.
  writeFile("AL", "HEAD\r\n");
  // In order: a full record, one far longer than any level's width, a code alone, a single
  // character, blanks alone, leading blanks, tabs, a lower-case code, a code of no known region,
  // and a byte 00h inside the text, which the s suffix keeps in the string. The GA line stands
  // after the byte 1Ah, so it must never be read.
  writeFile("STATES.TXT", lines({
                              "AL" + kFullText,
                              "TN" + kFullText + std::string(500, 'X'),
                              "TX",
                              "Q",
                              "AZ" + std::string(10, ' '),
                              "AK   KL7AA  Anchorage",
                              "AR\tN5XX\t",
                              "alW4LOW",
                              "ZZK0ZZ",
                              "PRKP4\0AB"s,
                          }) + "\x1a" +
                              "GAW4GA\r\n");

  EXPECT_EQ(runPass(level.key), std::nullopt);

  // Two records end up in AL, the first and the eighth: the lower-case code "al" is written to the
  // upper-case file, after the lines already there.
  EXPECT_EQ(fileContent("AL"), "HEAD\r\n" + level.fullRecordCut + "\r\nW4LOW\r\n");
  // The 500 X characters lie beyond the width of even the widest level, so TN gets the same text
  // as AL did.
  EXPECT_EQ(fileContent("TN"), level.fullRecordCut + "\r\n");
  EXPECT_EQ(fileContent("TX"), "\r\n");
  EXPECT_EQ(fileContent("Q"), "\r\n");
  EXPECT_EQ(fileContent("AZ"), "\r\n");
  EXPECT_EQ(fileContent("AK"), level.kl7aa + "\r\n");
  // Only blanks are trimmed from the end of a record, so the closing tab stays.
  EXPECT_EQ(fileContent("AR"), "\tN5XX\t\r\n");
  EXPECT_EQ(fileContent("ZZ"), "K0ZZ\r\n");
  // A byte 00h is dropped by the reader; it does not end the record.
  EXPECT_EQ(fileContent("PR"), "KP4AB\r\n");
  // The exact set of names also proves that there is no file "al" and none for GA.
  EXPECT_EQ(runDirectoryNames(), (std::set<std::string>{"STATES.TXT", "AL", "TN", "TX", "Q", "AZ",
                                                        "AK", "AR", "ZZ", "PR"}));

  // Ten records come before the byte 1Ah, and the tenth is Puerto Rico's, so both its number and
  // its name are still on the screen.
  expectProgressScreen(" 10 ", "Puerto Rico", level.messageColumn, level.message);
  // The history is searched, not compared as a whole, because a row can serve both screens: the
  // line of level 3 is on row 10 + 2 * 2 = 14, where the progress screen later shows the data line
  // number.
  const std::vector<std::string>& menuRowShown = device.rowHistory(menuRow);
  EXPECT_NE(
      std::find(menuRowShown.begin(), menuRowShown.end(), std::string(19, ' ') + level.menuLine),
      menuRowShown.end());
  EXPECT_EQ(device.bells(), 0);
  // After a normal end the failure transfer is still armed and the station list is still open as
  // number 1, while number 2, the state file, has been closed after the last record. Code that
  // runs after the pass finds this state.
  EXPECT_TRUE(failures.armed());
  EXPECT_TRUE(files.isOpen(1));
  EXPECT_FALSE(files.isOpen(2));
  EXPECT_EQ(failures.currentStep().section, 30);
}

// The widths show in the texts: level 1 keeps 8 characters, so "   KL7AA  Anchorage" is cut right
// after the call, while the other levels have room for all 19.
const Level kLevelRows[] = {
    Level{"1", "<1> CALLS ONLY (Space Saver) ................", "W4XYZ", "   KL7AA", 14,
          "Creating state files with Calls only option"},
    Level{"2", "<2> Call, City, Zip and Sysop ...............",
          "W4XYZ   Huntsville              JONES    35801", "   KL7AA  Anchorage", 7,
          "Creating State Files with Call, City, Zip Code & Sysops Name"},
    Level{"3", "<3> Above plus USER Frequencies .............",
          "W4XYZ   Huntsville              JONES    35801 145.010 145.030", "   KL7AA  Anchorage",
          5, "Creating State Files with Calls, City, Zip Code, Sysop and User Frequencies"},
    Level{"4", "<4> Above plus USER & BBS ONLY Frequencies ..", kFullText, "   KL7AA  Anchorage", 5,
          "Creating State Files with Call, City, Zip, Sysop, User & BBS Frequencies"}};

INSTANTIATE_TEST_SUITE_P(, DetailLevelTest, ::testing::ValuesIn(kLevelRows));

// Every level of the program's table has its row above, and every row a
// level.
TEST(DetailLevels, EveryLevelOfTheProgramHasARowOfCases) {
  // Sets are compared, so the order of the rows does not matter, but a key present on one side
  // alone fails in either direction.
  std::set<std::string> programKeys;
  for (const DetailLevel& level : kDetailLevels) programKeys.emplace(level.key);
  std::set<std::string> testedKeys;
  for (const Level& row : kLevelRows) testedKeys.insert(row.key);
  EXPECT_EQ(programKeys, testedKeys);
}

TEST_F(DistributionPassTest, MenuIsDrawnAndAWrongKeyOnlyRingsTheBell) {
  writeFile("STATES.TXT", lines({"ALx"}));
  // No valid key follows, so the pass rings, waits again and meets the end of input. That stops it
  // with the menu still on the screen, where it can be checked.
  device.typeChars(testing::keyPastTheLastLevel());
  EXPECT_EQ(testing::endingOf([&] { DistributionPass(services).run(); }), Ending::InputEnded);

  EXPECT_EQ(device.bells(), 1);
  // Each text is moved to its column by the blanks before it. The map holds one text a row, and
  // expectScreenRows wants all other rows blank.
  std::map<int, std::string> menuRows;
  for (const testing::PlacedText& placed : testing::detailMenuTexts())
    menuRows[placed.row] = std::string(placed.column - 1, ' ') + std::string(placed.text);
  expectScreenRows(menuRows);
  EXPECT_EQ(console.screen().cursorRow(), 21);
  EXPECT_EQ(console.screen().cursorColumn(), 1);
  // The station list is opened only after a level has been chosen, so its record has no effect
  // here.
  EXPECT_FALSE(files.isOpen(1));
  EXPECT_FALSE(fileContent("AL").has_value());
}

TEST_F(DistributionPassTest, WrongKeysTypedAheadEachRingOnceBeforeTheAcceptedOne) {
  writeFile("STATES.TXT", lines({"AL" + kFullText}));
  // Nine wrong keys: one past the last level, six in this string, then F1 and the up arrow. Each
  // of those two is a pair of bytes starting with 00h, yet rings once. Ctrl-C, the byte 03h,
  // counts as a wrong key too and does not break off the pass.
  device.typeChars(testing::keyPastTheLastLevel() + "a0\r\x1b \x03");
  device.type(std::string{'\0', scan::kF1});
  device.type(std::string{'\0', scan::kUp});

  // runPass adds its "3" behind the keys already waiting, so the accepted key comes last.
  EXPECT_EQ(runPass("3"), std::nullopt);

  EXPECT_EQ(device.bells(), 9);
  EXPECT_EQ(fileContent("AL"),
            "W4XYZ   Huntsville              JONES    35801 145.010 145.030\r\n");
}

TEST_F(DistributionPassTest, KeyTypedAheadIsTakenWithoutWaiting) {
  writeFile("STATES.TXT", lines({"AL" + kFullText}));
  EXPECT_EQ(runPass("2"), std::nullopt);
  EXPECT_EQ(device.keysLeft(), 0u);
  EXPECT_EQ(device.bells(), 0);
  EXPECT_EQ(fileContent("AL"), "W4XYZ   Huntsville              JONES    35801\r\n");
}

TEST_F(DistributionPassTest, ShowsEachRecordNumberAndTheLastRegionFound) {
  device.watchRow(14);
  device.watchRow(15);
  // ZZ and DC have no region name, and "txd" belongs to Texas again, so the name should change
  // just twice: to Texas at the second record and to the V8 region at the fifth.
  writeFile("STATES.TXT", lines({"ZZa", "TXb", "DCc", "txd", "V8e"}));

  EXPECT_EQ(runPass("1"), std::nullopt);

  const std::string label = std::string(19, ' ') + "Data Line Number  :";
  std::vector<std::string> numbers;
  // Row 14 has held other texts as well, among them the menu line of level 3 and the label without
  // a number. The two conditions leave just the rows with a number.
  for (const std::string& text : device.rowHistory(14))
    if (text.size() > label.size() && text.starts_with(label))
      numbers.push_back(text.substr(label.size()));
  EXPECT_EQ(numbers, (std::vector<std::string>{" 1", " 2", " 3", " 4", " 5"}));

  const std::string writing = std::string(19, ' ') + "Writing Data For  :";
  // DC adds no entry between the two names: an unknown code leaves the last name standing instead
  // of clearing it.
  EXPECT_EQ(device.rowHistory(15),
            (std::vector<std::string>{"", writing, writing + " Texas",
                                      writing + " Northwest & Yukon Territories - Canada"}));
  EXPECT_EQ(screenText(14, 20, 22), "Data Line Number  : 5 ");
  // The label takes 20 characters and the name field 38, which this longest name fills to the end:
  // 58 in all.
  EXPECT_EQ(screenText(15, 20, 58), "Writing Data For  : Northwest & Yukon Territories - Canada");
  EXPECT_EQ(fileContent("TX"), "b\r\nd\r\n");
  EXPECT_EQ(fileContent("DC"), "c\r\n");
}

TEST_F(DistributionPassTest, FirstRecordOfUnknownRegionShowsNoName) {
  writeFile("STATES.TXT", lines({"ZZK0ZZ"}));
  EXPECT_EQ(runPass("4"), std::nullopt);
  // With no earlier name to keep, the whole field of 38 characters stays blank.
  EXPECT_EQ(screenText(15, 20, 58), "Writing Data For  : " + std::string(38, ' '));
  EXPECT_EQ(screenText(14, 20, 22), "Data Line Number  : 1 ");
}

TEST_F(DistributionPassTest, AnEmptyStationListChangesNoFile) {
  // A list of no bytes and a list that starts with the byte 1Ah are both empty; the record behind
  // that byte does not count.
  for (const std::string& list : {""s, "\x1a"s + lines({"ALx"})}) {
    SCOPED_TRACE(list.size());
    writeFile("STATES.TXT", list);
    // Each round needs services of its own, since the round before leaves the station list open as
    // number 1. The console is shared, so the key is typed anew each time.
    FailureTransfer freshFailures;
    TextFile freshFiles(fileSystem);
    Services fresh{console, freshFiles, freshFailures};
    device.typeChars("1");
    DistributionPass(fresh).run();

    EXPECT_EQ(runDirectoryNames(), std::set<std::string>{"STATES.TXT"});
    EXPECT_TRUE(freshFiles.isOpen(1));
    // Without a record the transfer is never armed, and row 13 stays blank because the progress
    // screen is not drawn; the heading on row 8 is.
    EXPECT_FALSE(freshFailures.armed());
    EXPECT_EQ(screenRow(13), "");
    EXPECT_EQ(screenText(8, 10, 8), "SUBFORGE");
  }
}

TEST_F(DistributionPassTest, MissingStationListIsFatalInSection4) {
  writeFile("AL", "HEAD\r\n");
  const std::optional<RunEnd> failure = runPass("1");

  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->number, 53);
  EXPECT_EQ(failures.currentStep().section, 4);
  // The list is opened before the transfer is armed, so the failure cannot be transferred and ends
  // the run.
  EXPECT_FALSE(failures.armed());
  EXPECT_FALSE(failures.transfer(failure->number));
  EXPECT_EQ(fileContent("AL"), "HEAD\r\n");
  EXPECT_EQ(screenText(8, 10, 8), "SUBFORGE");
}

// An empty line has an empty state code and so names no file. As the first record it fails before
// the transfer is armed, and the good record after it is not reached.
TEST_F(DistributionPassTest, EmptyFirstLineIsFatal) {
  writeFile("STATES.TXT", lines({"", "ALx"}));
  const std::optional<RunEnd> failure = runPass("1");

  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->number, 52);
  EXPECT_EQ(failures.currentStep().section, 4);
  EXPECT_FALSE(failures.armed());
  EXPECT_EQ(runDirectoryNames(), std::set<std::string>{"STATES.TXT"});
}

TEST_F(DistributionPassTest, EmptyLaterLineEndsThePassByTransfer) {
  writeFile("STATES.TXT", lines({"ALx", "AKy", "", "TXz"}));
  const std::optional<RunEnd> failure = runPass("1");

  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->number, 52);
  EXPECT_EQ(failures.currentStep().section, 4);
  // The first record has armed the transfer, so the same failure number 52 is now accepted. What
  // was written before it stays, and the number 3 on the screen shows that a record is counted
  // before its file is opened.
  EXPECT_TRUE(failures.transfer(failure->number));
  EXPECT_EQ(fileContent("AL"), "x\r\n");
  EXPECT_EQ(fileContent("AK"), "y\r\n");
  EXPECT_FALSE(fileContent("TX").has_value());
  EXPECT_EQ(screenText(14, 20, 22), "Data Line Number  : 3 ");
}

// State codes that would name something other than a file in the current
// directory.
class PathCodeTest : public DistributionPassTest,
                     public ::testing::WithParamInterface<std::string> {};

// Each code is tried as the first record and after a good one, because the failure is the same but
// the transfer is armed only in the second case.
TEST_P(PathCodeTest, IsRefusedAsABadFileNameAndTouchesNothing) {
  const std::string& record = GetParam();
  for (bool first : {true, false}) {
    SCOPED_TRACE(first ? "first record" : "later record");
    // Clears the state file of an earlier round; removing a file that does not exist is no error.
    std::filesystem::remove("AL");
    writeFile("STATES.TXT", first ? lines({record}) : lines({"ALx", record}));
    FailureTransfer freshFailures;
    TextFile freshFiles(fileSystem);
    Services fresh{console, freshFiles, freshFailures};
    device.typeChars("1");

    const std::optional<RunEnd> failure = raisedFailure([&] { DistributionPass(fresh).run(); });

    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->number, 64);
    EXPECT_EQ(freshFailures.armed(), !first);
    // The parent directory must still hold the run directory alone, which would show a file made
    // through a code such as "..".
    EXPECT_EQ(namesIn(root()), std::set<std::string>{"run"});
    const std::set<std::string> expected =
        first ? std::set<std::string>{"STATES.TXT"} : std::set<std::string>{"STATES.TXT", "AL"};
    EXPECT_EQ(runDirectoryNames(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(, PathCodeTest,
                         ::testing::Values("..K0ZZ", "./K0ZZ", "A/K0ZZ", ".", "\\AK0ZZ", "A:K0ZZ"));

TEST_F(DistributionPassTest, FailureOpeningTheFirstStateFileIsNotTransferred) {
  // A directory with the state file's name makes the opening fail, whatever the user's permissions
  // are.
  ASSERT_TRUE(std::filesystem::create_directory("AL"));
  writeFile("STATES.TXT", lines({"ALx", "AKy"}));
  const std::optional<RunEnd> failure = runPass("1");

  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failures.currentStep().section, 4);
  EXPECT_FALSE(failures.armed());
  EXPECT_FALSE(failures.transfer(failure->number));
  EXPECT_FALSE(fileContent("AK").has_value());
}

TEST_F(DistributionPassTest, FailureOpeningALaterStateFileIsTransferred) {
  ASSERT_TRUE(std::filesystem::create_directory("AK"));
  writeFile("STATES.TXT", lines({"ALx", "AKy", "TXz"}));
  const std::optional<RunEnd> failure = runPass("1");

  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failures.currentStep().section, 4);
  EXPECT_TRUE(failures.armed());
  EXPECT_TRUE(failures.transfer(failure->number));
  EXPECT_EQ(fileContent("AL"), "x\r\n");
  EXPECT_FALSE(fileContent("TX").has_value());
  // The failed opening leaves number 2 free.
  EXPECT_FALSE(files.isOpen(2));
}

// One injected fault and its outcome. The call that fails is the nth of its kind, counted from 1,
// and fails with the errno value in error; failure is the number the pass then raises. linesInAL
// is the count of whole records in AL, where 0 means an empty file and -1 no file.
struct FileFault {
  std::string name;
  FsCall call;
  int nth;
  int error;
  int failure;
  int section;
  bool transferred;
  int linesInAL;
};

void PrintTo(const FileFault& fault, std::ostream* out) {
  *out << fault.name;
}

class FileFaultTest : public DistributionPassTest,
                      public ::testing::WithParamInterface<FileFault> {};

// Ten records of 12,000 characters: the first five fill the 64 kB block of
// the first read, the sixth needs a second read.
TEST_P(FileFaultTest, IsFatalBeforeTheFirstRecordIsWrittenAndTransferredAfter) {
  const FileFault& fault = GetParam();
  std::string list;
  // Each record takes 12,002 bytes with its CR LF, so five take 60,010 and the sixth ends at
  // 72,012, past the 65,536 of the first block. A letter of its own for each record, from a to j,
  // shows which ones were written.
  for (int record = 0; record < 10; ++record)
    list += lines({"AL" + std::string(11'998, 'a' + record)});
  writeFile("STATES.TXT", list);
  fileSystem.fail(fault.call, fault.nth, fault.error);

  const std::optional<RunEnd> failure = runPass("4");

  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->number, fault.failure);
  EXPECT_EQ(failures.currentStep().section, fault.section);
  EXPECT_EQ(failures.transfer(failure->number), fault.transferred);
  std::string expectedAL;
  for (int record = 0; record < fault.linesInAL; ++record)
    expectedAL += std::string(78, 'a' + record) + "\r\n";
  // Level 4 keeps 78 of the 11,998 characters. The text "(none)" stands for a missing file on both
  // sides, which keeps it apart from an empty one.
  EXPECT_EQ(fileContent("AL").value_or("(none)"), fault.linesInAL < 0 ? "(none)" : expectedAL);
  EXPECT_FALSE(files.isOpen(2));
}

// A full disk at the very first record is already transferred, though a failure to open that
// record's file is not: the transfer is armed between the opening and the closing. The record is
// written out at the closing, one write each, so a failure at the third leaves two lines.
INSTANTIATE_TEST_SUITE_P(
    , FileFaultTest,
    ::testing::Values(FileFault{"first read of the list", FsCall::Read, 1, EIO, 57, 4, false, -1},
                      FileFault{"read of the sixth record", FsCall::Read, 2, EIO, 57, 4, true, 5},
                      FileFault{"disk full closing the first record", FsCall::Pwrite, 1, ENOSPC, 61,
                                30, true, 0},
                      FileFault{"disk full closing the third record", FsCall::Pwrite, 3, ENOSPC, 61,
                                30, true, 2}),
    [](const auto& info) {
      // GoogleTest takes only letters, digits and underscores in a test name, so "first read of
      // the list" becomes "first_read_of_the_list".
      std::string name = info.param.name;
      for (char& c : name)
        if (c == ' ') c = '_';
      return name;
    });

// The width counts from after the state code, and the cut comes before the trimming: "  x  y   "
// is cut to 8 characters and then loses its last two blanks. Records shorter than the code are no
// error; they give an empty text.
TEST(RecordText, CutsAfterTheStateCodeAndDropsTrailingBlanksOnly) {
  EXPECT_EQ(DistributionPass::recordText("AL", 8), "");
  EXPECT_EQ(DistributionPass::recordText("A", 8), "");
  EXPECT_EQ(DistributionPass::recordText("AL  x  y   ", 8), "  x  y");
  EXPECT_EQ(DistributionPass::recordText("AL12345678 9", 8), "12345678");
  EXPECT_EQ(DistributionPass::recordText("AL\t \t  ", 8), "\t \t");
  EXPECT_EQ(DistributionPass::stateCode("A"), "A");
  EXPECT_EQ(DistributionPass::stateCode("ALx"), "AL");
  EXPECT_EQ(DistributionPass::stateCode(""), "");
}

}  // namespace
}  // namespace subforge

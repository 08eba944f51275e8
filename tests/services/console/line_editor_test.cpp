// SPDX-License-Identifier: MIT
#include "services/console/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/console/console.h"
#include "services/console/scan_codes.h"
#include "services/failures/failure_transfer.h"
#include "services/terminal/key_decoder.h"
#include "support/fake_console_device.h"
#include "support/screen_rows.h"

namespace subforge {
namespace {

using testing::FakeConsoleDevice;

// Builds the text of an extended key, a NUL followed by the scan code as one byte. Codes above
// 127, such as the 200 used below, also fit in that byte.
std::string extended(int scan) {
  return std::string(1, '\0') + static_cast<char>(scan);
}

const std::string kLeft = extended(scan::kLeft);
const std::string kRight = extended(scan::kRight);
const std::string kHome = extended(scan::kHome);
const std::string kEnd = extended(scan::kEnd);
const std::string kIns = extended(scan::kIns);
const std::string kDel = extended(scan::kDel);
const std::string kCtrlLeft = extended(scan::kCtrlLeft);
const std::string kCtrlRight = extended(scan::kCtrlRight);
const std::string kCtrlEnd = extended(scan::kCtrlEnd);
const std::string kUp = extended(scan::kUp);
const std::string kF1 = extended(scan::kF1);
const std::string kF12 = extended(scan::kF12);
const std::string kAltA = extended(scan::kAltA);
const std::string kShiftF1 = extended(scan::kShiftF1);
const std::string kEnter = "\r";
const std::string kBackspace = "\b";
const std::string kTab = "\t";
const std::string kEsc = "\x1b";

class LineEditorTest : public ::testing::Test {
 protected:
  // Types `keys` one key text each (a multi-character text that is not an
  // extended key is typed as its characters) and reads a line that starts
  // at `row`, `column`.
  std::string edit(const std::vector<std::string>& keys, int row = 10, int column = 10) {
    // Clearing first lets one test call edit() twice without the first line showing through in the
    // second.
    console.clearScreen();
    console.placeCursor(row, column);
    for (const std::string& key : keys) {
      // An extended key has to be queued as one key, since typeChars would split it into a NUL and
      // a letter. Ordinary two-character texts such as "bc" do not start with NUL and are typed
      // one by one.
      if (key.size() == 2 && key[0] == '\0') {
        device.type(key);
      } else {
        device.typeChars(key);
      }
    }
    // Enter is not added here. A key list without it runs into the end of the input, which ends
    // the read with a failure.
    return editor.readLine();
  }

  std::string screenText(int row, int column, std::size_t length) const {
    return testing::rowPiece(console.screen(), row, column, length);
  }

  FakeConsoleDevice device;
  Console console{device};
  LineEditor editor{console};
};

// The expected state when Enter is pressed. The cursor is a zero-based index into the line, so 3
// after "abc" means just behind the last character.
struct KeyCase {
  const char* name;
  std::vector<std::string> keys;  // Enter is added at the end
  std::string line;
  std::size_t cursor;
  int bells;
};

// Each row starts from an empty line in overwrite mode. In LeftEndsInsertMode, for example, "a" is
// inserted before "xy" to give "axy", Left goes back to index 0 and ends insert mode, and "b" then
// replaces the "a", giving "bxy" with the cursor at 1. Tab fills up to the next multiple of 8, so
// from index 3 it adds five blanks. Ctrl-Left in "one, two  three" stops at the word starts 10 and
// then 5.
const std::vector<KeyCase> kKeyCases = {
    {"Typing", {"abc"}, "abc", 3, 0},
    {"OverwriteIsTheStartMode", {"abc", kLeft, kLeft, "X"}, "aXc", 2, 0},
    {"OverwriteLengthensPastTheEnd", {"abc", kLeft, "XYZ"}, "abXYZ", 5, 0},
    {"InsToggles", {"abc", kLeft, kLeft, kIns, "X"}, "aXbc", 2, 0},
    {"CtrlRToggles", {"abc", kHome, "\x12", "X", "\x12", "Y"}, "XYbc", 2, 0},
    {"LeftEndsInsertMode", {"xy", kHome, kIns, "a", kLeft, "b"}, "bxy", 1, 0},
    {"CtrlJEndsInsertModeOnly", {"xy", kHome, kIns, "\n", "a"}, "ay", 1, 0},
    {"CtrlTKeepsInsertMode", {"xy", kHome, kIns, "\x14", "a"}, "axy", 1, 0},
    {"BackspaceAtTheEnd", {"abc", kBackspace}, "ab", 2, 0},
    {"BackspaceInTheMiddle", {"abc", kLeft, "\x08"}, "ac", 1, 0},
    {"BackspaceAtIndexZeroDeletesAtTheCursor", {"abc", kHome, kBackspace}, "bc", 0, 0},
    {"BackspaceOnAnEmptyLine", {kBackspace}, "", 0, 0},
    {"Del", {"abc", kHome, kDel}, "bc", 0, 0},
    {"DelAtTheEnd", {"abc", kDel}, "abc", 3, 0},
    {"EscErasesTheLine", {"abc", kLeft, kEsc}, "", 0, 0},
    {"CtrlUErasesTheLine", {"abc", "\x15"}, "", 0, 0},
    {"CtrlEndErasesToTheEnd", {"abcdef", kHome, kRight, kRight, kCtrlEnd}, "ab", 2, 0},
    {"CtrlEErasesToTheEnd", {"abcdef", kLeft, kLeft, "\x05"}, "abcd", 4, 0},
    {"CtrlBracketIsLeft", {"abc", "\x1d", "\x1d", "X"}, "aXc", 2, 0},
    {"LeftAtIndexZero", {"ab", kHome, kLeft}, "ab", 0, 0},
    {"RightInTheLine", {"ab", kHome, kRight}, "ab", 1, 0},
    {"RightAtTheEndAddsABlank", {"ab", kRight, "\x1c"}, "ab  ", 4, 0},
    {"CtrlKIsHome", {"abc", "\x0b"}, "abc", 0, 0},
    {"CtrlNIsEnd", {"abc", kHome, "\x0e"}, "abc", 3, 0},
    {"End", {"abc", kHome, kEnd}, "abc", 3, 0},
    {"CtrlLeftToTheWordBefore", {"one, two  three", kCtrlLeft}, "one, two  three", 10, 0},
    {"CtrlLeftTwice", {"one, two  three", kCtrlLeft, "\x02"}, "one, two  three", 5, 0},
    {"CtrlLeftFromInsideAWord", {"abc def", kLeft, kLeft, kCtrlLeft}, "abc def", 4, 0},
    {"CtrlLeftWithNoWordBefore", {"  ,ab", kHome, kRight, kRight, kCtrlLeft}, "  ,ab", 0, 0},
    {"CtrlRightToTheNextWord", {"one, two  three", kHome, kCtrlRight}, "one, two  three", 5, 0},
    {"CtrlRightTwice", {"one, two  three", kHome, kCtrlRight, "\x06"}, "one, two  three", 10, 0},
    {"CtrlRightToTheEnd", {"ab..", kHome, kCtrlRight}, "ab..", 4, 0},
    {"WordsAreLettersAndDigits", {"a_b9c", kCtrlLeft}, "a_b9c", 2, 0},
    {"TabAtIndexZero", {kTab}, "        ", 8, 0},
    {"TabAtIndexThree", {"abc", kTab}, "abc     ", 8, 0},
    {"TabAtIndexEight", {"abcdefgh", "\x09"}, "abcdefgh        ", 16, 0},
    {"TabOverwrites", {"abcdefghij", kHome, kTab}, "        ij", 8, 0},
    {"TabInserts", {"abcdef", kHome, kIns, kTab}, "        abcdef", 8, 0},
    {"ControlCharactersAreText",
     {"\x01\x04\x0f\x10\x11\x13\x16\x1a"},
     "\x01\x04\x0f\x10\x11\x13\x16\x1a",
     8,
     0},
    {"HighCharactersAreText", {"\x7f\x80\xe1\xff"}, "\x7f\x80\xe1\xff", 4, 0},
    {"Character253IsIgnored",
     {"a\xfd"
      "b"},
     "ab",
     2,
     0},
    {"KeysThatDoNothing", {"ab", kF1, kF12, "\x14", kLeft}, "ab", 1, 0},
    {"KeysThatSoundTheBell",
     {"ab",
      kUp,
      extended(scan::kDown),
      extended(scan::kPgUp),
      extended(scan::kPgDn),
      extended(scan::kCtrlHome),
      extended(scan::kCtrlPgUp),
      extended(scan::kCtrlPgDn),
      extended(scan::kShiftTab),
      extended(scan::kCtrlPrtSc),
      extended(scan::kCtrl2),
      "\x07",
      "\x0c",
      "\x1e",
      "\x1f",
      kAltA,
      extended(scan::kAltM),
      extended(scan::kAlt1),
      extended(scan::kAltEquals),
      kShiftF1,
      extended(scan::kAltF10),
      extended(scan::kAltF12),
      KeyDecoder::kNoCodePageKey},
     "ab",
     2,
     22},
    {"UnknownExtendedKeysAreIgnored", {"ab", extended(1), extended(200)}, "ab", 2, 0},
};

// GoogleTest finds this overload by the argument's type and uses it in failure messages. Without
// it the case would be printed as raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

// Joins the fixture's device, console and editor with GetParam(), so that one test body serves the
// whole table.
class LineEditorKeyTest : public LineEditorTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(LineEditorKeyTest, LineCursorAndScreen) {
  const KeyCase& c = GetParam();
  // A copy, because the parameter is const and Enter still has to be added.
  std::vector<std::string> keys = c.keys;
  keys.push_back(kEnter);
  EXPECT_EQ(edit(keys), c.line);
  // The editor keeps the finished line's state after readLine returns, which is what makes the
  // final cursor index readable here.
  EXPECT_EQ(editor.state().cursor(), c.cursor);
  EXPECT_EQ(device.bells(), c.bells);
  // The screen shows the line from where it began, blanks where a longer
  // line stood, and the cursor at the cursor index.
  EXPECT_EQ(screenText(10, 10, 20), (c.line + std::string(20, ' ')).substr(0, 20));
  EXPECT_EQ(console.screen().cursorRow(), 10);
  // Index 0 stands in column 10. The longest line of the table has 16 characters, so none reaches
  // the end of the row and the simple sum holds.
  EXPECT_EQ(console.screen().cursorColumn(), 10 + static_cast<int>(c.cursor));
}

// The name becomes part of the test's name, so it must be unique in the table and made of letters
// and digits, without blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(Keys, LineEditorKeyTest, ::testing::ValuesIn(kKeyCases),
                         [](const ::testing::TestParamInfo<KeyCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(LineEditorTest, RedrawsOnlyWhatTheLineCovered) {
  console.clearScreen();
  console.placeCursor(10, 10);
  // Ten marks fill columns 10 to 19. The line grows to three characters at most, so only columns
  // 10 to 12 may change: "a", two blanks where "bc" stood, and seven marks left.
  console.writeRaw("ZZZZZZZZZZ");
  console.placeCursor(10, 10);
  device.typeChars("abc");
  device.type(kBackspace);
  device.type(kBackspace);
  device.type(kEnter);
  EXPECT_EQ(editor.readLine(), "a");
  // Positions the line never reached keep what was there before.
  EXPECT_EQ(screenText(10, 10, 10), "a  ZZZZZZZ");
}

TEST_F(LineEditorTest, TakesTwoHundredFiftyFiveCharactersAndRefusesTheNext) {
  // End separates the typed characters into two runs. The first fills the line to exactly 255 and
  // "b" is then judged alone as the 256th. Without End it would join the last group and take that
  // group down with it.
  EXPECT_EQ(edit({std::string(255, 'a'), kEnd, "b", kEnter}), std::string(255, 'a'));
  EXPECT_EQ(device.bells(), 1);
}

TEST_F(LineEditorTest, RefusesAWholeGroupThatWouldPassTheLimit) {
  // Ten characters typed ahead form one group; five of them would fit.
  EXPECT_EQ(edit({std::string(250, 'a'), kEnd, "bcdefghijk", kEnter}), std::string(250, 'a'));
  // One bell for the refused group, not one for each of its ten characters.
  EXPECT_EQ(device.bells(), 1);
}

// A paste longer than the line keeps its first groups: after the first
// group refused, every typed character is refused without another bell
// until a key that is not a typed character.
TEST_F(LineEditorTest, ALongPasteKeepsABeginningOfItselfWithOneBell) {
  std::string paste;
  // The cycling alphabet makes a dropped or shifted group visible, which a run of one letter would
  // hide.
  for (int i = 0; i < 300; ++i) paste += static_cast<char>('a' + i % 26);
  // Groups of 16: fifteen fit (240), the sixteenth would pass 255.
  EXPECT_EQ(edit({paste, kEnter}), paste.substr(0, 240));
  EXPECT_EQ(device.bells(), 1);
}

// A paste far longer than the line, in lines with line feeds between them,
// as text copied from a file arrives: the keys typed ahead are worked
// through without a screen drawn for each, and Enter after them still acts.
TEST(LineEditorPaste, KeysTypedAheadAreTakenWithoutADrawForEach) {
  FakeConsoleDevice device;
  Console console(device);
  LineEditor editor(console);
  console.clearScreen();
  console.placeCursor(10, 10);
  // The line feed arrives as Ctrl-J, which adds no text, so the finished line can consist of p
  // alone. It is also no typed character, so it ends a refusal and the next group is tried anew.
  const std::string line = std::string(59, 'p') + "\n";
  std::string paste;
  for (int i = 0; i < 2000; ++i) paste += line;
  device.typeChars(paste + "\r");
  const std::string typed = editor.readLine();
  // Compares against as many p as were read, which checks the content without fixing the exact
  // length.
  EXPECT_EQ(typed, std::string(typed.size(), 'p'));
  // A group is refused only if it would pass the limit, and it holds at most kMaxGroup characters.
  // The line can therefore fall short of the limit by less than one group.
  EXPECT_GE(typed.size(), LineEditState::kMaxLength - LineEditor::kMaxGroup);
  EXPECT_LE(typed.size(), LineEditState::kMaxLength);
  EXPECT_EQ(device.keysLeft(), 0u);
  EXPECT_LT(device.drawsNow(), 10) << "a draw for every key or group";
}

TEST_F(LineEditorTest, TypingIsTakenAgainAfterAnEditingKey) {
  // The group of 16 is refused; the 17th character alone would fit, but
  // belongs to the same paste.
  EXPECT_EQ(edit({std::string(250, 'a'), kEnd, "bcdefghijklmnopqr", kBackspace, "XY", kEnter}),
            std::string(249, 'a') + "XY");
  // The bell belongs to the group of 16, and the "r" after it is refused silently. Backspace then
  // ends the refusal and also removes one "a", which is why 249 remain before "XY".
  EXPECT_EQ(device.bells(), 1);
}

TEST_F(LineEditorTest, RightAndTabAtTheLimitSoundTheBell) {
  // "bcdef" brings the line to exactly 255. Right and Tab at the end would each add blanks, so
  // each is refused with its own bell and the line stays as it is.
  EXPECT_EQ(edit({std::string(250, 'a'), kEnd, "bcdef", kRight, kTab, kEnter}),
            std::string(250, 'a') + "bcdef");
  EXPECT_EQ(device.bells(), 2);
}

TEST_F(LineEditorTest, OverwriteWithinALineAtTheLimitIsAccepted) {
  // Replacing characters does not lengthen the line, so the limit must be checked against the
  // resulting length and not against the number of characters typed.
  EXPECT_EQ(edit({std::string(255, 'a'), kHome, "bc", kEnter}), "bc" + std::string(253, 'a'));
  EXPECT_EQ(device.bells(), 0);
}

TEST_F(LineEditorTest, ALongLineContinuesOnTheNextRow) {
  // From column 70 eleven characters fit on the row. The other nine go to row 11, where index 19
  // is the ninth of them.
  edit({"0123456789abcdefghij", kLeft, kEnter}, 10, 70);
  EXPECT_EQ(screenText(10, 70, 11), "0123456789a");
  EXPECT_EQ(screenText(11, 1, 9), "bcdefghij");
  // Cursor index 19 stands in row 11, column 9.
  EXPECT_EQ(console.screen().cursorRow(), 11);
  EXPECT_EQ(console.screen().cursorColumn(), 9);
}

TEST_F(LineEditorTest, EditingAcrossTheRowBoundary) {
  // Deleting the first character moves every character one place back,
  // across the end of row 10.
  edit({"0123456789abc", kHome, kDel, kEnter}, 10, 75);
  // Six characters fit from column 75. After the deletion "7" moves up from the end of row 10 to
  // the start of row 11's text, and the place freed behind "c" must be blanked.
  EXPECT_EQ(screenText(10, 75, 6), "123456");
  EXPECT_EQ(screenText(11, 1, 7), "789abc ");
}

// Rows 1 to 24 scroll and row 25 does not. Eleven characters fill row 24, the twelfth needs a new
// row, and the text area moves up by one. The remembered start must move from row 24 to 23 as
// well, or Home and the redraw would act one row too low.
TEST_F(LineEditorTest, ALineBelowTheTextAreaScrollsItAndTheStartMovesUp) {
  console.clearScreen();
  console.placeCursor(1, 1);
  console.writeRaw("top row");
  console.placeCursor(24, 70);
  device.typeChars("0123456789abcdefghij");
  device.type(kHome);
  device.type("X");
  device.type(kEnter);
  // Home follows the scroll, so the "X" lands on the "0" only if the start was corrected.
  EXPECT_EQ(editor.readLine(), "X123456789abcdefghij");
  EXPECT_EQ(screenText(23, 70, 11), "X123456789a");
  EXPECT_EQ(screenText(24, 1, 9), "bcdefghij");
  EXPECT_EQ(console.screen().rowText(25), std::string(80, ' '));
  EXPECT_EQ(console.screen().rowText(1).substr(0, 7), "       ");
  EXPECT_EQ(console.screen().cursorRow(), 23);
  EXPECT_EQ(console.screen().cursorColumn(), 71);
}

TEST_F(LineEditorTest, ALineEndingInTheLastColumnPutsTheCursorOnANewRow) {
  // Ten characters from column 71 end in column 80. The cursor behind them has no place on that
  // row, so a new row is needed and the text scrolls although the line itself fitted.
  edit({"0123456789", kEnter}, 24, 71);
  EXPECT_EQ(screenText(23, 71, 10), "0123456789");
  EXPECT_EQ(console.screen().rowText(24), std::string(80, ' '));
  EXPECT_EQ(console.screen().cursorRow(), 24);
  EXPECT_EQ(console.screen().cursorColumn(), 1);
}

TEST_F(LineEditorTest, EscBlanksAWrappedLineAndReturnsToTheStart) {
  // Esc has to blank both rows the line covered and return to column 70. "Q" is then written there
  // and leaves the cursor in column 71.
  edit({"0123456789abcdefghij", kEsc, "Q", kEnter}, 10, 70);
  EXPECT_EQ(screenText(10, 70, 11), "Q          ");
  EXPECT_EQ(screenText(11, 1, 10), std::string(10, ' '));
  EXPECT_EQ(console.screen().cursorColumn(), 71);
}

TEST_F(LineEditorTest, CursorShowsTheModeWhileWaitingAndIsHiddenAfter) {
  edit({kIns, kIns, kEnter});
  // One shape is noted for each key read: underline in overwrite mode before the first Ins, half
  // block in insert mode before the second, and underline again before Enter.
  EXPECT_EQ(device.cursorAtReads(),
            (std::vector<CursorShape>{CursorShape::Underline, CursorShape::HalfBlock,
                                      CursorShape::Underline}));
  EXPECT_EQ(device.lastCursor(), CursorShape::Hidden);
}

TEST_F(LineEditorTest, EveryLineStartsEmptyInOverwriteMode) {
  edit({"abc", kIns, kEnter});
  // The line before ended in insert mode. Had that carried over, "Z" would be inserted and give
  // "Zxy".
  EXPECT_EQ(edit({"xy", kHome, "Z", kEnter}), "Zy");
}

TEST_F(LineEditorTest, EndOfInputIsInputPastEndOfFile) {
  console.clearScreen();
  // No Enter follows, so the read meets the end of the input with "ab" still unfinished.
  device.typeChars("ab");
  try {
    editor.readLine();
    FAIL() << "no failure";
  } catch (const RunEnd& failure) {
    EXPECT_EQ(failure.how, Ending::Fatal);
    EXPECT_EQ(failure.number, 62);
  }
  // The cursor must be hidden on this way out too, although readLine leaves by an exception.
  EXPECT_EQ(device.lastCursor(), CursorShape::Hidden);
}

TEST(EditKeyTest, BreakKeysEndInsertMode) {
  // A break reaches the editor in two forms: Ctrl-C as the character 3, and Ctrl-Break as an empty
  // text with the second field set.
  EXPECT_EQ(classifyEditKey(KeyPress{"\x03"}).action, EditAction::Break);
  EXPECT_EQ(classifyEditKey(KeyPress{"", true}).action, EditAction::Break);
  EXPECT_TRUE(classifyEditKey(KeyPress{"", true}).endsInsert);
  // Ctrl-2 is an extended key, not Ctrl-C.
  EXPECT_EQ(classifyEditKey(KeyPress{extended(scan::kCtrl2)}).action, EditAction::Bell);
}

}  // namespace
}  // namespace subforge

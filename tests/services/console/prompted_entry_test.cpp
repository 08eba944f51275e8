// SPDX-License-Identifier: MIT
#include "services/console/prompted_entry.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "services/console/console.h"
#include "services/failures/failure_transfer.h"
#include "support/fake_console_device.h"
#include "support/raised_failure.h"
#include "support/screen_rows.h"

namespace subforge {
namespace {

using testing::FakeConsoleDevice;

// An empty optional marks a malformed line and is different from an empty item: "" is a good
// answer, while "," has to be asked again.
struct ItemCase {
  const char* line;
  std::optional<std::string> item;
};

TEST(ParseItemTest, ItemRules) {
  // Without quotes, blanks at both ends are dropped and a comma anywhere makes the line malformed.
  // A quote opens a quoted item only as the first character that is not a blank, so ab"c keeps its
  // quote. Inside quotes commas and blanks count as text, and after the closing quote only blanks
  // may follow. If the closing quote is missing, the item runs to the end of the line with its
  // trailing blanks.
  const std::vector<ItemCase> cases = {
      {"", ""},
      {"     ", ""},
      {"abc", "abc"},
      {"   abc   ", "abc"},
      {"a b  c ", "a b  c"},
      {"MiXeD", "MiXeD"},
      {"a,b", std::nullopt},
      {"abc,", std::nullopt},
      {",", std::nullopt},
      {"Springfield, IL", std::nullopt},
      {"\"a,b\"", "a,b"},
      {"  \" a b \"   ", " a b "},
      {"\"\"", ""},
      {"\"ab\"c", std::nullopt},
      {"\"ab\" ,", std::nullopt},
      {"\"ab\" \"", std::nullopt},
      {"\"ab  ", "ab  "},
      {"\"", ""},
      {"ab\"c", "ab\"c"},
      {"ab\"c,d\"", std::nullopt},
  };
  for (const ItemCase& c : cases) EXPECT_EQ(parseItem(c.line), c.item) << "[" << c.line << "]";
}

class PromptedEntryTest : public ::testing::Test {
 protected:
  // Prompts in these tests start in column 10 unless a test moves the cursor, which is why
  // expected rows begin with nine blanks.
  void SetUp() override {
    console.clearScreen();
    console.placeCursor(10, 10);
  }

  std::string screenText(int row, int column, std::size_t length) const {
    return testing::rowPiece(console.screen(), row, column, length);
  }
  std::string screenRow(int row) const { return testing::trimmedRow(console.screen(), row); }

  FakeConsoleDevice device;
  Console console{device};
};

// Built from a counted NUL, because a literal starting with \0 would give an empty string.
const std::string kRight = std::string(1, '\0') + '\x4d';
const std::string kHome = std::string(1, '\0') + '\x47';

// One set of keys with two expected results, since item entry applies the item rules while
// whole-line entry stores the text as typed.
struct EntryCase {
  const char* name;
  std::vector<std::string> keys;  // without Enter
  std::string item;               // what item entry stores
  std::string line;               // what whole-line entry stores
};

TEST_F(PromptedEntryTest, ItemAndWholeLineEntryOfTheSameKeys) {
  const std::vector<EntryCase> cases = {
      {"blanks", {"   "}, "", "   "},
      {"surroundedByBlanks", {"  abc  "}, "abc", "  abc  "},
      {"rightAddsABlank", {"ab", kRight}, "ab", "ab "},
      {"quotes", {"\"x, y\"  "}, "x, y", "\"x, y\"  "},
      {"caseStays", {"aBc"}, "aBc", "aBc"},
  };
  for (const EntryCase& c : cases) {
    for (bool item : {true, false}) {
      // These hide the fixture's members of the same names, so every run has an empty key queue
      // and a fresh screen.
      FakeConsoleDevice device;
      Console console(device);
      console.clearScreen();
      console.placeCursor(10, 10);
      for (const std::string& key : c.keys) {
        if (key.size() == 2 && key[0] == '\0') {
          device.type(key);
        } else {
          device.typeChars(key);
        }
      }
      device.type("\r");
      // A value no case expects, so storing an empty item, as the blanks case does, can be told
      // from storing nothing.
      std::string answer = "previous";
      if (item) {
        enterItem(console, "Q: ", answer);
      } else {
        enterLine(console, "Q: ", answer);
      }
      EXPECT_EQ(answer, item ? c.item : c.line) << c.name << (item ? " item" : " line");
      EXPECT_EQ(device.keysLeft(), 0u) << c.name;
    }
  }
}

TEST_F(PromptedEntryTest, PromptAtTheCursorAndANewRowAfterEnter) {
  device.typeChars("abc\r");
  std::string answer;
  enterItem(console, "Name: ", answer);
  EXPECT_EQ(answer, "abc");
  EXPECT_EQ(screenText(10, 10, 9), "Name: abc");
  EXPECT_EQ(console.screen().cursorRow(), 11);
  EXPECT_EQ(console.screen().cursorColumn(), 1);
}

TEST_F(PromptedEntryTest, NewRowGoesBelowTheRowWhereEnterWasPressed) {
  // The line wraps onto row 11; the cursor is back on row 10 at Enter.
  device.typeChars(std::string(70, 'x'));
  device.type(kHome);
  device.type("\r");
  std::string answer;
  enterLine(console, "Q: ", answer);
  EXPECT_EQ(answer, std::string(70, 'x'));
  // The prompt takes columns 10 to 12 and leaves 68 columns for the text, so two x wrap onto row
  // 11. The new row is counted from the cursor, which Home put back on row 10, and so it falls on
  // that wrapped text.
  EXPECT_EQ(screenRow(11), std::string(2, 'x'));
  EXPECT_EQ(console.screen().cursorRow(), 11);
  EXPECT_EQ(console.screen().cursorColumn(), 1);
}

TEST_F(PromptedEntryTest, PromptIsNotMovedToANewRowWhenItDoesNotFit) {
  console.placeCursor(10, 70);
  device.typeChars("ok\r");
  std::string answer;
  enterItem(console, "Enter your City & State ...................: ", answer);
  // Eleven columns are left from column 70. The prompt is split there and goes on in row 11
  // instead of starting on a new row as a whole.
  EXPECT_EQ(screenText(10, 70, 11), "Enter your ");
  EXPECT_EQ(screenRow(11), "City & State ...................: ok");
}

TEST_F(PromptedEntryTest, MalformedItemIsAskedAgainBelow) {
  device.typeChars("a,b\rok\r");
  std::string answer = "old";
  enterItem(console, "Zip: ", answer);
  EXPECT_EQ(answer, "ok");
  // The refused line stays visible. Below it come an empty row, the message, and the prompt again
  // in column 1, so one malformed answer moves the entry down by three rows.
  EXPECT_EQ(screenRow(10), std::string(9, ' ') + "Zip: a,b");
  EXPECT_EQ(screenRow(11), "");
  EXPECT_EQ(screenRow(12), "Redo from start");
  EXPECT_EQ(screenRow(13), "Zip: ok");
  EXPECT_EQ(console.screen().cursorRow(), 14);
  EXPECT_EQ(console.screen().cursorColumn(), 1);
}

TEST_F(PromptedEntryTest, AnswerKeepsItsValueUntilAWellFormedLine) {
  // The first line is malformed and the second is broken off after "x". Neither may reach the
  // caller's variable.
  device.typeChars("a,b\rx");
  device.typeChars("\x03");
  std::string answer = "old";
  EXPECT_EQ(testing::endingOf([&] { enterItem(console, "Zip: ", answer); }), Ending::Break);
  EXPECT_EQ(answer, "old");
}

TEST_F(PromptedEntryTest, EveryAttemptStartsAFreshLineInOverwriteMode) {
  const std::string ins = std::string(1, '\0') + '\x52';
  device.type(ins);
  // Text after a closing quote makes this line malformed and forces a second attempt. Ins was
  // pressed in the first one, and "Zy" instead of "Zxy" shows that insert mode did not carry over.
  device.typeChars("\"a\"b\rxy");
  device.type(kHome);
  device.typeChars("Z\r");
  std::string answer;
  enterItem(console, "Q: ", answer);
  EXPECT_EQ(answer, "Zy");
}

// Memory running out is the run's fatal stop "Out of memory", wherever it
// happens: the entry neither answers it on the screen nor asks again.
TEST_F(PromptedEntryTest, LackOfMemoryWhileTakingTheItemGoesOnToTheStop) {
  // Static, so the lambda can count in it without a capture. The reset below is needed because the
  // value outlives one run of the test.
  static int calls;
  calls = 0;
  auto parser = [](std::string_view line) -> std::optional<std::string> {
    if (++calls == 1) throw std::bad_alloc();
    return parseItem(line);
  };
  device.typeChars("abc\rdef\r");
  std::string answer = "old";
  // The exception must pass through unchanged. Treating it as a malformed line would ask again,
  // and the second parser call would succeed with "def".
  EXPECT_THROW(enterItemWith(console, "Q: ", answer, parser), std::bad_alloc);
  EXPECT_EQ(answer, "old");
  EXPECT_EQ(calls, 1);
  // The row where "Redo from start" would stand after a malformed answer.
  EXPECT_EQ(screenRow(12), "");
  EXPECT_EQ(device.keysLeft(), 4u);  // "def" and Enter are left for no one
}

// The parameter selects the kind of break: true for the Ctrl-Break key, false for the character of
// Ctrl-C.
class BreakTest : public PromptedEntryTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BreakTest, WritesBreakAfterTheTypedTextAndStops) {
  device.typeChars("abcdef");
  // With the cursor back at the start, the expected row shows that the break text goes behind the
  // whole line and does not overwrite "abcdef" at the cursor.
  device.type(kHome);
  if (GetParam()) {
    device.typeCtrlBreak();
  } else {
    device.typeChars("\x03");
  }
  device.typeChars("more keys\r");
  std::string answer = "old";
  EXPECT_EQ(testing::endingOf([&] { enterLine(console, "Q: ", answer); }), Ending::Break);
  EXPECT_EQ(answer, "old");
  EXPECT_EQ(screenRow(10), std::string(9, ' ') + "Q: abcdef*Break*");
  // The keys typed after the break are thrown away, as the count of discards shows, so they cannot
  // answer a later prompt.
  EXPECT_EQ(device.keysLeft(), 0u);
  EXPECT_GE(device.discards(), 1);
  EXPECT_EQ(device.lastCursor(), CursorShape::Hidden);
}

INSTANTIATE_TEST_SUITE_P(CtrlBreakAndCtrlC, BreakTest, ::testing::Bool());

TEST_F(PromptedEntryTest, EndOfInputDuringAnEntryIsInputPastEndOfFile) {
  device.typeChars("ab");
  std::string answer = "old";
  try {
    enterItem(console, "Q: ", answer);
    FAIL() << "no failure";
  } catch (const RunEnd& failure) {
    EXPECT_EQ(failure.how, Ending::Fatal);
    EXPECT_EQ(failure.number, 62);
  }
  // An unfinished line is never stored, even though "ab" alone would be a well-formed item.
  EXPECT_EQ(answer, "old");
}

TEST(PromptedEntryStreamTest, StandardOutputGetsThePromptAndTheFinishedLine) {
  FakeConsoleDevice device(false, false);
  Console console(device);
  // The \b is Backspace and removes the "x". The stream gets only the finished "abc", with no
  // trace of the correction.
  device.typeChars("abx\bc\r");
  std::string answer;
  enterLine(console, "Q: ", answer);
  device.typeChars("x,y\r\"z\"\r");
  enterItem(console, "R: ", answer);
  EXPECT_EQ(answer, "z");
  // After the refused "x,y" come its own line end, an empty line, the message and the prompt
  // again. The stream shows the line as typed, quotes included, while the stored item is z.
  EXPECT_EQ(device.stream(), "Q: abc\r\nR: x,y\r\n\r\nRedo from start\r\nR: \"z\"\r\n");
}

TEST(PromptedEntryStreamTest, BreakFollowsTheTypedText) {
  FakeConsoleDevice device(false, false);
  Console console(device);
  device.typeChars("ab\x03");
  std::string answer;
  EXPECT_EQ(testing::endingOf([&] { enterLine(console, "Q: ", answer); }), Ending::Break);
  // No line end follows the break text; the stream stops right behind it.
  EXPECT_EQ(device.stream(), "Q: ab*Break*");
}

TEST(PromptedEntryStreamTest, EndOfInputLeavesTheTypedTextShown) {
  FakeConsoleDevice device(false, false);
  Console console(device);
  device.typeChars("ab");
  std::string answer;
  try {
    enterItem(console, "Q: ", answer);
    FAIL() << "no failure";
  } catch (const RunEnd& failure) {
    EXPECT_EQ(failure.how, Ending::Fatal);
    EXPECT_EQ(failure.number, 62);
  }
  // The typed text is written although no Enter came, and no line end is added behind it.
  EXPECT_EQ(device.stream(), "Q: ab");
}

}  // namespace
}  // namespace subforge

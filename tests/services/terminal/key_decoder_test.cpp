// SPDX-License-Identifier: MIT
#include "services/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "services/console/scan_codes.h"

namespace subforge {
namespace {

using Keys = std::vector<std::string>;

std::string ch(int code) {
  return std::string(1, static_cast<char>(code));
}
std::string ext(int scanCode) {
  return std::string{'\0', static_cast<char>(scanCode)};
}

Keys drain(KeyDecoder& decoder) {
  Keys keys;
  while (decoder.hasKey()) keys.push_back(decoder.takeKey());
  return keys;
}

void pushAll(KeyDecoder& decoder, std::string_view bytes) {
  for (char c : bytes) decoder.push(static_cast<std::uint8_t>(c));
}

// Key texts as readable names in failure messages.
std::string describe(const Keys& keys) {
  std::string out;
  for (const std::string& key : keys) {
    if (!out.empty()) out += ' ';
    if (key.size() == 2 && key[0] == '\0') {
      out += "ext" + std::to_string(static_cast<unsigned char>(key[1]));
    } else {
      out += "ch" + std::to_string(static_cast<unsigned char>(key[0]));
    }
  }
  return "[" + out + "]";
}

struct Case {
  std::string bytes;
  Keys keys;
};

// Feeds each case followed by a plain 'x' without any timeout: a complete
// sequence must come out at once, and whatever the sequence yields, nothing
// of it may leak into the key after it.
void expectCompleteSequences(const std::vector<Case>& cases, KeyDecoder::Options options = {}) {
  for (const Case& c : cases) {
    KeyDecoder decoder(options);
    pushAll(decoder, c.bytes);
    EXPECT_FALSE(decoder.pending()) << testing::PrintToString(c.bytes);
    pushAll(decoder, "x");
    Keys expected = c.keys;
    expected.push_back("x");
    const Keys got = drain(decoder);
    EXPECT_EQ(got, expected) << "input " << testing::PrintToString(c.bytes) << " gave "
                             << describe(got) << ", expected " << describe(expected);
  }
}

TEST(KeyDecoderSequences, XtermAndVteCursorAndEditingKeys) {
  expectCompleteSequences({
      {"\x1b[A", {ext(scan::kUp)}},       {"\x1b[B", {ext(scan::kDown)}},
      {"\x1b[C", {ext(scan::kRight)}},    {"\x1b[D", {ext(scan::kLeft)}},
      {"\x1bOA", {ext(scan::kUp)}},       {"\x1bOB", {ext(scan::kDown)}},
      {"\x1bOC", {ext(scan::kRight)}},    {"\x1bOD", {ext(scan::kLeft)}},
      {"\x1b[H", {ext(scan::kHome)}},     {"\x1b[F", {ext(scan::kEnd)}},
      {"\x1bOH", {ext(scan::kHome)}},     {"\x1bOF", {ext(scan::kEnd)}},
      {"\x1b[1~", {ext(scan::kHome)}},    {"\x1b[4~", {ext(scan::kEnd)}},
      {"\x1b[2~", {ext(scan::kIns)}},     {"\x1b[3~", {ext(scan::kDel)}},
      {"\x1b[5~", {ext(scan::kPgUp)}},    {"\x1b[6~", {ext(scan::kPgDn)}},
      {"\x1b[Z", {ext(scan::kShiftTab)}}, {"\x1b[1;1A", {ext(scan::kUp)}},
  });
}

TEST(KeyDecoderSequences, XtermFunctionKeys) {
  expectCompleteSequences({
      {"\x1bOP", {ext(scan::kF1)}},
      {"\x1bOQ", {ext(60)}},
      {"\x1bOR", {ext(61)}},
      {"\x1bOS", {ext(62)}},
      {"\x1b[15~", {ext(63)}},
      {"\x1b[17~", {ext(64)}},
      {"\x1b[18~", {ext(65)}},
      {"\x1b[19~", {ext(66)}},
      {"\x1b[20~", {ext(67)}},
      {"\x1b[21~", {ext(68)}},
      {"\x1b[23~", {ext(scan::kF11)}},
      {"\x1b[24~", {ext(scan::kF12)}},
  });
}

TEST(KeyDecoderSequences, ModifierParameters) {
  expectCompleteSequences({
      // Ctrl with the cursor keys that have scan codes.
      {"\x1b[1;5D", {ext(scan::kCtrlLeft)}},
      {"\x1b[1;5C", {ext(scan::kCtrlRight)}},
      {"\x1b[1;5F", {ext(scan::kCtrlEnd)}},
      {"\x1b[6;5~", {ext(scan::kCtrlPgDn)}},
      {"\x1b[1;5H", {ext(scan::kCtrlHome)}},
      {"\x1b[5;5~", {ext(scan::kCtrlPgUp)}},
      // F1 to F4 in CSI form, F5 to F10 numbered, each with Shift, Ctrl, Alt.
      {"\x1b[1;2P", {ext(scan::kShiftF1)}},
      {"\x1b[1;2S", {ext(87)}},
      {"\x1b[1;5P", {ext(scan::kCtrlF1)}},
      {"\x1b[1;3P", {ext(scan::kAltF1)}},
      {"\x1b[15;2~", {ext(88)}},
      {"\x1b[21;2~", {ext(93)}},
      {"\x1b[15;5~", {ext(98)}},
      {"\x1b[21;5~", {ext(103)}},
      {"\x1b[17;3~", {ext(109)}},
      {"\x1b[21;3~", {ext(scan::kAltF10)}},
      {"\x1b[23;2~", {ext(scan::kShiftF11)}},
      {"\x1b[24;2~", {ext(136)}},
      {"\x1b[23;5~", {ext(scan::kCtrlF11)}},
      {"\x1b[24;5~", {ext(138)}},
      {"\x1b[23;3~", {ext(scan::kAltF11)}},
      {"\x1b[24;3~", {ext(scan::kAltF12)}},
      // SS3 forms with a modifier, as tmux and older terminals send them.
      {"\x1bO1;2P", {ext(scan::kShiftF1)}},
      {"\x1bO2Q", {ext(85)}},
      {"\x1bO5C", {ext(scan::kCtrlRight)}},
      {"\x1bO3S", {ext(107)}},
  });
}

TEST(KeyDecoderSequences, LinuxConsole) {
  expectCompleteSequences({
      {"\x1b[[A", {ext(scan::kF1)}},
      {"\x1b[[B", {ext(60)}},
      {"\x1b[[C", {ext(61)}},
      {"\x1b[[D", {ext(62)}},
      {"\x1b[[E", {ext(63)}},
      {"\x1b[25~", {ext(scan::kShiftF1)}},
      {"\x1b[26~", {ext(85)}},
      {"\x1b[28~", {ext(86)}},
      {"\x1b[29~", {ext(87)}},
      {"\x1b[31~", {ext(88)}},
      {"\x1b[32~", {ext(89)}},
      {"\x1b[33~", {ext(90)}},
      {"\x1b[34~", {ext(91)}},
      {"\x1b[[F", {}},
      {"\x1b\t", {ext(scan::kShiftTab)}},  // Shift-Tab
  });
}

// PuTTY, in the normal cursor-key mode that the program leaves it in, sends
// the plain arrows as ESC [ and the arrows with Ctrl as ESC O; other
// terminals send ESC O for the plain arrows in application mode.
TEST(KeyDecoderSequences, PuttyCtrlArrows) {
  KeyDecoder::Options putty;
  putty.puttyCursorKeys = true;
  expectCompleteSequences(
      {
          {"\x1bOD", {ext(scan::kCtrlLeft)}},     // Ctrl-Left
          {"\x1bOC", {ext(scan::kCtrlRight)}},    // Ctrl-Right
          {"\x1bOA", {}},                         // Ctrl-Up has no scan code
          {"\x1bOB", {}},                         // Ctrl-Down neither
          {"\x1b[D", {ext(scan::kLeft)}},         // Left
          {"\x1b[C", {ext(scan::kRight)}},        // Right
          {"\x1b[A", {ext(scan::kUp)}},           // Up
          {"\x1bOP", {ext(scan::kF1)}},           // F1 stays F1
          {"\x1bOH", {ext(scan::kHome)}},         // Home stays Home
          {"\x1b[1;5D", {ext(scan::kCtrlLeft)}},  // xterm's own form too
          {"\x1b\x1bOD", {}},                     // Alt-Ctrl-Left: no scan code
      },
      putty);
  expectCompleteSequences({{"\x1bOD", {ext(scan::kLeft)}}, {"\x1bOC", {ext(scan::kRight)}}});
}

TEST(KeyDecoderSequences, Rxvt) {
  expectCompleteSequences({
      {"\x1b[7~", {ext(scan::kHome)}},
      {"\x1b[8~", {ext(scan::kEnd)}},
      {"\x1b[11~", {ext(scan::kF1)}},
      {"\x1b[12~", {ext(60)}},
      {"\x1b[13~", {ext(61)}},
      {"\x1b[14~", {ext(62)}},
      {"\x1bOd", {ext(scan::kCtrlLeft)}},
      {"\x1bOc", {ext(scan::kCtrlRight)}},
      {"\x1b[7^", {ext(scan::kCtrlHome)}},
      {"\x1b[8^", {ext(scan::kCtrlEnd)}},
      {"\x1b[5^", {ext(scan::kCtrlPgUp)}},
      {"\x1b[6^", {ext(scan::kCtrlPgDn)}},
      {"\x1b[11^", {ext(scan::kCtrlF1)}},
      {"\x1b[21^", {ext(103)}},
      {"\x1b[23^", {ext(scan::kCtrlF11)}},
      {"\x1b[11$", {ext(scan::kShiftF1)}},
      {"\x1b[23$", {ext(scan::kShiftF11)}},
      {"\x1b[24$", {ext(136)}},
      {"\x1b\x1b[11~", {ext(scan::kAltF1)}},
      {"\x1b\x1bOP", {ext(scan::kAltF1)}},
      // Keys without a scan code: Shift-arrows, Ctrl-Up and Ctrl-Down,
      // Ctrl-Shift with '@'.
      {"\x1b[a", {}},
      {"\x1b[b", {}},
      {"\x1b[c", {}},
      {"\x1b[d", {}},
      {"\x1bOa", {}},
      {"\x1bOb", {}},
      {"\x1b[2@", {}},
      {"\x1b[23@", {}},
      {"\x1b[7$", {}},
  });
}

TEST(KeyDecoderSequences, AltWithLetterDigitMinusEquals) {
  expectCompleteSequences({
      {"\x1bq", {ext(scan::kAltQ)}},
      {"\x1bp", {ext(scan::kAltP)}},
      {"\x1bi", {ext(23)}},
      {"\x1b"
       "a",
       {ext(scan::kAltA)}},
      {"\x1bl", {ext(scan::kAltL)}},
      {"\x1bz", {ext(scan::kAltZ)}},
      {"\x1bm", {ext(scan::kAltM)}},
      {"\x1b"
       "A",
       {ext(scan::kAltA)}},
      {"\x1bM", {ext(scan::kAltM)}},
      {"\x1b"
       "1",
       {ext(scan::kAlt1)}},
      {"\x1b"
       "9",
       {ext(scan::kAlt9)}},
      {"\x1b"
       "0",
       {ext(scan::kAlt0)}},
      {"\x1b-", {ext(scan::kAltMinus)}},
      {"\x1b=", {ext(scan::kAltEquals)}},
      // Alt with anything else has no scan code.
      {"\x1b\x7f", {}},
      {"\x1b\r", {}},
      {"\x1b ", {}},
      {"\x1b.", {}},
      {"\x1b\x01", {}},
  });
}

TEST(KeyDecoderSequences, ControlAndPlainBytesAreKeysAsTheyAre) {
  expectCompleteSequences({
      {"\r", {ch(13)}},
      {"\n", {ch(10)}},
      {"\x03", {ch(3)}},
      {"\t", {ch(9)}},
      {"\x01", {ch(1)}},
      {"\x1c", {ch(28)}},
      {"\x1d", {ch(29)}},
      {"\x1e", {ch(30)}},
      {"\x1f", {ch(31)}},
      {"a", {ch('a')}},
      {" ", {ch(' ')}},
      {"~", {ch('~')}},
      {"[", {ch('[')}},
      {"O", {ch('O')}},
      // Ctrl-2 sends NUL.
      {std::string(1, '\0'), {ext(scan::kCtrl2)}},
      // The numeric keypad in application mode gives its characters.
      {"\x1bOp", {ch('0')}},
      {"\x1bOy", {ch('9')}},
      {"\x1bOM", {ch(13)}},
      {"\x1bOk", {ch('+')}},
      {"\x1bOX", {ch('=')}},
  });
}

TEST(KeyDecoderSequences, KeysWithoutScanCodeAndUnknownSequencesAreConsumedWhole) {
  expectCompleteSequences({
      {"\x1b[1;5A", {}},        // Ctrl-Up
      {"\x1b[1;5B", {}},        // Ctrl-Down
      {"\x1b[1;2D", {}},        // Shift-Left
      {"\x1b[1;2C", {}},        // Shift-Right
      {"\x1b[1;3A", {}},        // Alt-Up
      {"\x1b[1;6C", {}},        // Ctrl-Shift-Right
      {"\x1b[1;2H", {}},        // Shift-Home
      {"\x1b[3;5~", {}},        // Ctrl-Del
      {"\x1b[2;5~", {}},        // Ctrl-Ins
      {"\x1b[1;9A", {}},        // Meta-Up
      {"\x1b\x1b[A", {}},       // Alt-Up, rxvt style
      {"\x1b[25;5~", {}},       // Ctrl with a Linux Shift-F1
      {"\x1b[200~", {}},        // bracketed paste start
      {"\x1b[201~", {}},        // bracketed paste end
      {"\x1b[99~", {}},         // unknown number
      {"\x1b[123456~", {}},     // number too large
      {"\x1b[E", {}},           // keypad 5
      {"\x1b[I", {}},           // focus report
      {"\x1b[?1;2c", {}},       // device attributes report
      {"\x1b[<0;10;20M", {}},   // mouse report
      {"\x1b[1:5A", {}},        // sub-parameters
      {"\x1b[1;2;3;4;5A", {}},  // too many parameters
      {"\x1b[2;5A", {}},        // a first parameter other than 1
      {"\x1b[1;0A", {}},        // modifier 0
      {"\x1b[ A", {}},          // intermediate byte
      {"\x1b[~", {}},           // no number
  });
}

TEST(KeyDecoderSequences, BracketedPasteMarkersYieldNothingButThePasteIsTyped) {
  expectCompleteSequences({
      {"\x1b[200~ab\r\x1b[201~", {ch('a'), ch('b'), ch(13)}},
  });
}

// Chunks of bytes with a timeout after each: the lone Escape and the other
// cases that only the timeout settles.
struct TimedCase {
  std::vector<std::string> chunks;
  Keys keys;
};

void expectTimedCases(const std::vector<TimedCase>& cases) {
  for (const TimedCase& c : cases) {
    KeyDecoder decoder;
    for (const std::string& chunk : c.chunks) {
      pushAll(decoder, chunk);
      decoder.timeout();
      EXPECT_FALSE(decoder.pending());
    }
    const Keys got = drain(decoder);
    EXPECT_EQ(got, c.keys) << testing::PrintToString(c.chunks) << " gave " << describe(got);
  }
}

TEST(KeyDecoderTimeout, SettlesWhatIsPendingAsItStands) {
  const std::vector<TimedCase> cases = {
      {{"\x1b"}, {ch(27)}},
      {{"\x1b", "\x1b"}, {ch(27), ch(27)}},
      {{"\x1b\x1b"}, {ch(27), ch(27)}},
      {{"\x1b\x1b\x1b"}, {ch(27), ch(27), ch(27)}},
      {{"\x1b", "[A"}, {ch(27), ch('['), ch('A')}},
      {{"\x1bO"}, {ext(scan::kAltO)}},  // Alt-Shift-O sends the SS3 introducer
      {{"\x1b\x1bO"}, {ch(27), ext(scan::kAltO)}},
      {{"\x1b["}, {}},
      {{"\x1b\x1b["}, {ch(27)}},
      {{"\x1b[1;", "5"}, {ch('5')}},
      {{"\x1b[[", "A"}, {ch('A')}},
      {{"\x1bO1;", "P"}, {ch('P')}},
      {{"\x1b\x1bx"}, {ch(27), ext(scan::kAltX)}},
      {{"\xc3", "\xa9"}, {}},
      {{"\xe2\x96"}, {}},
  };
  expectTimedCases(cases);
}

TEST(KeyDecoderTimeout, PendingUntilTheSequenceIsCompleteOrTimedOut) {
  KeyDecoder decoder;
  EXPECT_FALSE(decoder.pending());
  decoder.push(0x1b);
  EXPECT_TRUE(decoder.pending());
  EXPECT_FALSE(decoder.hasKey());
  decoder.push('[');
  EXPECT_TRUE(decoder.pending());
  decoder.push('1');
  decoder.push(';');
  decoder.push('5');
  EXPECT_TRUE(decoder.pending());
  EXPECT_FALSE(decoder.hasKey());
  decoder.push('C');
  EXPECT_FALSE(decoder.pending());
  EXPECT_EQ(drain(decoder), Keys{ext(scan::kCtrlRight)});

  decoder.timeout();  // nothing pending: no key appears
  EXPECT_FALSE(decoder.hasKey());
}

// The decoder reads the time from the clock it is given: a test clock moves
// only when the test says so.
class TestClock {
 public:
  KeyDecoder::Clock clock() {
    return [this] { return now_; };
  }
  void advance(std::int64_t ms) { now_ += ms; }

 private:
  std::int64_t now_ = 5000;
};

TEST(KeyDecoderTimeout, ALoneEscapeIsTheEscapeKeyOneHundredMillisecondsAfterIt) {
  TestClock time;
  KeyDecoder decoder({}, time.clock());
  EXPECT_EQ(decoder.msUntilExpiry(), -1) << "nothing pending";
  decoder.push(0x1b);
  EXPECT_EQ(decoder.msUntilExpiry(), 100);
  time.advance(99);
  EXPECT_FALSE(decoder.expire());
  EXPECT_EQ(decoder.msUntilExpiry(), 1);
  EXPECT_FALSE(decoder.hasKey());
  time.advance(1);
  EXPECT_EQ(decoder.msUntilExpiry(), 0);
  EXPECT_TRUE(decoder.expire());
  EXPECT_EQ(drain(decoder), Keys{ch(27)});
  EXPECT_FALSE(decoder.expire()) << "nothing left to settle";
}

// Over a slow link the bytes of one key arrive apart; each byte starts the
// wait afresh.
TEST(KeyDecoderTimeout, BytesOfOneKeyArrivingApartAreStillThatKey) {
  struct Case {
    std::string bytes;
    std::int64_t gapMs;
    Keys keys;
  };
  const Case cases[] = {
      {"\x1b[A", 45, {ext(scan::kUp)}},
      {"\x1b[A", 99, {ext(scan::kUp)}},
      {"\x1b[1;5C", 60, {ext(scan::kCtrlRight)}},
      {"\xc3\xa9", 80, {ch(130)}},
      {"\x1b[A", 100, {ch(27), ch('['), ch('A')}},  // too late: Escape, then typed text
  };
  for (const Case& c : cases) {
    TestClock time;
    KeyDecoder decoder({}, time.clock());
    for (char byte : c.bytes) {
      decoder.push(static_cast<std::uint8_t>(byte));
      time.advance(c.gapMs);
      decoder.expire();
    }
    EXPECT_EQ(drain(decoder), c.keys) << testing::PrintToString(c.bytes) << " " << c.gapMs << " ms";
  }
}

TEST(KeyDecoderTimeout, AControlByteCutsASequenceShortAndCountsAsTyped) {
  expectCompleteSequences({
      {"\x1b[1;\r", {ch(13)}},
      {"\x1b[\x1b[A", {ext(scan::kUp)}},
      {"\x1b[[\x1bOP", {ext(scan::kF1)}},
      {"\x1bO\r", {ext(scan::kAltO), ch(13)}},
  });
}

// What terminals send of their own accord or in reply to a query: never a
// key, whatever its bytes, whether it arrives in one read or byte by byte.
struct ReportCase {
  const char* what;
  std::string bytes;
  bool utf8 = true;
};

std::vector<ReportCase> terminalReports() {
  std::string x10 = "\x1b[M";
  x10 += "\x20\x21\x21";  // button 1 at column 1, row 1: "!!" if typed
  std::string x10Far = "\x1b[M";
  x10Far += "\x23\xff\xc3";  // release far right and low: bytes above 127
  return {
      {"OSC colour reply, BEL", "\x1b]11;rgb:0000/0000/0000\a"},
      {"OSC colour reply, ST", "\x1b]10;rgb:ffff/ffff/ffff\x1b\\"},
      {"OSC title report with UTF-8", "\x1b]lT\xc3\xa9st \xe2\x82\xac\x1b\\"},
      {"OSC clipboard reply", "\x1b]52;c;aGVsbG8=\a"},
      {"DCS DECRQSS reply", "\x1bP1$r0m\x1b\\"},
      {"DCS terminal name reply", "\x1bP>|xterm(390)\x1b\\"},
      {"DCS capability reply", "\x1bP1+r636f6c6f7273=323536\x1b\\"},
      {"APC graphics reply", "\x1b_Gi=31;OK\x1b\\"},
      {"PM", "\x1b^private\x1b\\"},
      {"SOS", "\x1bXstring\x1b\\"},
      {"OSC with a one-byte ST", "\x1b]11;rgb:0/0/0\x9c", false},
      {"DCS with a one-byte ST", "\x1bP1$r0m\x9c", false},
      {"OSC of 100000 bytes", "\x1b]2;" + std::string(100000, 'w') + "\a"},
      {"X10 mouse report", x10},
      {"X10 mouse report, bytes above 127", x10Far},
      {"X10 mouse report after ESC ESC", "\x1b\x1b[M !!"},
  };
}

TEST(KeyDecoderReports, AReportInOneReadYieldsNoKey) {
  for (const ReportCase& report : terminalReports()) {
    KeyDecoder::Options options;
    options.utf8 = report.utf8;
    KeyDecoder decoder(options);
    pushAll(decoder, report.bytes);
    EXPECT_FALSE(decoder.pending()) << report.what;
    EXPECT_EQ(decoder.bufferedBytes(), 0u) << report.what;
    pushAll(decoder, "1");
    const Keys got = drain(decoder);
    EXPECT_EQ(got, Keys{ch('1')}) << report.what << " gave " << describe(got);
  }
}

TEST(KeyDecoderReports, AReportSplitByteByByteAcrossReadsYieldsNoKey) {
  for (const ReportCase& report : terminalReports()) {
    KeyDecoder::Options options;
    options.utf8 = report.utf8;
    TestClock time;
    KeyDecoder decoder(options, time.clock());
    // Keys typed just before and after the report, each read on its own:
    // the input settles what has waited its time after every read.
    pushAll(decoder, "a");
    for (char byte : report.bytes) {
      decoder.push(static_cast<std::uint8_t>(byte));
      time.advance(5);
      EXPECT_FALSE(decoder.expire()) << report.what;
      ASSERT_LE(decoder.bufferedBytes(), KeyDecoder::kMaxSequenceBytes);
    }
    EXPECT_FALSE(decoder.pending()) << report.what;
    pushAll(decoder, "b");
    const Keys got = drain(decoder);
    EXPECT_EQ(got, (Keys{ch('a'), ch('b')})) << report.what << " gave " << describe(got);
  }
}

// A reply that comes late, while a menu or an entry waits for keys, is
// dropped and the keys around it are taken.
TEST(KeyDecoderReports, KeysAroundALateReplyAreTakenInOrder) {
  expectCompleteSequences({
      {"2\x1b]11;rgb:0000/0000/0000\aY", {ch('2'), ch('Y')}},
      {"\x1bP1$r0m\x1b\\\x1b[A", {ext(scan::kUp)}},
      {"\x1b[M !!\x1b[M#!!\r", {ch(13)}},
  });
}

// The program never asks for the cursor position: a report on row 1 reads as
// F3 with a modifier, as xterm sends it, and is taken as that key; one on
// any other row is no key.
TEST(KeyDecoderReports, ACursorReportIsF3WithAModifierOnRowOneAndDroppedElsewhere) {
  expectCompleteSequences({
      {"\x1b[1;5R", {ext(scan::kCtrlF1 + 2)}},
      {"\x1b[1;2R", {ext(scan::kShiftF1 + 2)}},
      {"\x1b[12;40R", {}},
      {"\x1b[25;80R", {}},
      {"\x1b[?12;40;1R", {}},
  });
}

// The string introducers are Alt combinations too. Typed on their own (the
// time runs out after them) they are what they were; a control byte or a
// new sequence right after them cuts the string short and counts as typed.
TEST(KeyDecoderReports, AnIntroducerTypedAloneIsStillItsAltKey) {
  const std::vector<TimedCase> cases = {
      {{"\x1bP"}, {ext(scan::kAltP)}},
      {{"\x1bX"}, {ext(scan::kAltX)}},
      {{"\x1b]"}, {}},
      {{"\x1b_"}, {}},
      {{"\x1b^"}, {}},
      {{"\x1b\x1bP"}, {ch(27), ext(scan::kAltP)}},
      {{"\x1bP\r"}, {ext(scan::kAltP), ch(13)}},
      {{"\x1b]\r"}, {ch(13)}},
      {{"\x1bX\x1b[A"}, {ext(scan::kAltX), ext(scan::kUp)}},
      {{"\x1bP\x1b"}, {ext(scan::kAltP), ch(27)}},
      {{"\x1b]", "1"}, {ch('1')}},
      {{"\x1b]11;rgb:0", "x"}, {ch('x')}},  // a reply cut off by the time
      {{"\x1b]2;title\x1bq"}, {ext(scan::kAltQ)}},
      {{"\x1b[M", "x"}, {ch('x')}},
      {{"\x1b[M!", "x"}, {ch('x')}},
  };
  expectTimedCases(cases);
}

// A CSI sequence runs through its parameter and intermediate bytes to its
// final byte; one that is no key is dropped whole, however its bytes look.
TEST(KeyDecoderReports, AReplyWithIntermediateBytesIsDroppedWhole) {
  expectCompleteSequences({
      {"\x1b[?2004;2$y", {}},  // mode report, private mode
      {"\x1b[4;2$y", {}},      // mode report
      {"\x1b[?1;0$y", {}},
      {"\x1b[1 q", {}},  // an intermediate before the final byte
      {"\x1b[2;1\"p", {}},
      {"\x1b[?u", {}},  // keyboard protocol flags
      {"\x1b[?1u", {}},
      {"\x1b[0n", {}},        // status report
      {"\x1b[8;25;80t", {}},  // window size report
  });
  // Typed letters after a reply stay letters: QXY0ABC, not QXY0yABC.
  expectCompleteSequences(
      {{"QXY0\x1b[?2004;2$yABC", {ch('Q'), ch('X'), ch('Y'), ch('0'), ch('A'), ch('B'), ch('C')}}});
}

// rxvt's Shift keys end at the '$' after their one number, where that
// number is a key; the key after them is typed, not taken as a final byte.
TEST(KeyDecoderSequences, RxvtShiftKeysEndAtTheirDollar) {
  expectCompleteSequences({
      {"\x1b[2$y", {ch('y')}},  // Shift-Ins, then y
      {"\x1b[3$Y", {ch('Y')}},  // Shift-Del
      {"\x1b[11$y", {ext(scan::kShiftF1), ch('y')}},
      {"\x1b[99$y", {}},  // no key 99: a sequence up to its final byte
  });
}

// CAN and SUB cut a sequence or control string short and are consumed.
TEST(KeyDecoderReports, CancelAndSubstituteAbortAndAreConsumed) {
  for (const char* abort : {"\x18", "\x1a"}) {
    expectCompleteSequences({
        {std::string("\x1b]11;rgb:00") + abort, {}},
        {std::string("\x1bP1$r") + abort, {}},
        {std::string("\x1b_Gi=1") + abort, {}},
        {std::string("\x1b^pm") + abort, {}},
        {std::string("\x1bXsos") + abort, {}},
        {std::string("\x1b]2;title\x1b") + abort, {}},
        {std::string("\x1b[1;5") + abort, {}},
        {std::string("\x1b[?2004;2$") + abort, {}},
        {std::string("\x1b[") + abort, {}},
        {std::string("\x1b[[") + abort, {}},
        {std::string("\x1bO") + abort, {}},
        {std::string("\x1bO5") + abort, {}},
        {std::string("\x1b") + abort, {}},
        {std::string("\x1b]11;rgb:0") + abort + "A", {ch('A')}},
    });
  }
}

// xterm's modifyOtherKeys and the CSI u form: the key that the character
// with its modifiers sends as plain bytes.
TEST(KeyDecoderSequences, ModifyOtherKeysAndCsiUGiveTheKeyTheyName) {
  expectCompleteSequences({
      {"\x1b[27;2;65~", {ch('A')}},
      {"\x1b[27;2;83~", {ch('S')}},
      {"\x1b[27;1;97~", {ch('a')}},
      {"\x1b[27;5;99~", {ch(3)}},    // Ctrl-C, as the byte 3
      {"\x1b[27;5;117~", {ch(21)}},  // Ctrl-U
      {"\x1b[27;5;101~", {ch(5)}},   // Ctrl-E
      {"\x1b[27;5;98~", {ch(2)}},    // Ctrl-B
      {"\x1b[27;5;102~", {ch(6)}},   // Ctrl-F
      {"\x1b[27;6;67~", {ch(3)}},    // Ctrl-Shift-C
      {"\x1b[27;5;32~", {ext(scan::kCtrl2)}},
      {"\x1b[27;5;63~", {ch(8)}},   // Ctrl-?, the erase byte
      {"\x1b[27;5;91~", {ch(27)}},  // Ctrl-[, Escape
      {"\x1b[27;2;9~", {ext(scan::kShiftTab)}},
      {"\x1b[27;5;13~", {ch(13)}},
      {"\x1b[27;3;113~", {ext(scan::kAltQ)}},
      {"\x1b[27;2;233~", {ch(130)}},  // é
      {"\x1b[27;2;8364~", {KeyDecoder::kNoCodePageKey}},
      {"\x1b[27;7;99~", {}},  // Ctrl-Alt-C has no key
      {"\x1b[27;9;99~", {}},  // Meta
      {"\x1b[27;5;49~", {}},  // Ctrl-1 sends no byte of its own
      {"\x1b\x1b[27;1;113~", {ext(scan::kAltQ)}},
      {"\x1b[65;2u", {ch('A')}},
      {"\x1b[97;2u", {ch('A')}},  // a letter with Shift, by its own code
      {"\x1b[99;5u", {ch(3)}},
      {"\x1b[97u", {ch('a')}},
      {"\x1b[27u", {ch(27)}},
      {"\x1b[13u", {ch(13)}},
      {"\x1b[57399u", {}},  // a key without a character
      {"\x1b[u", {}},
  });
}

// st in its normal keypad mode.
TEST(KeyDecoderSequences, StNormalKeypadKeys) {
  expectCompleteSequences({
      {"\x1b[4h", {ext(scan::kIns)}},
      {"\x1b[P", {ext(scan::kDel)}},
      {"\x1b[J", {ext(scan::kCtrlEnd)}},
      {"\x1b[1;2P", {ext(scan::kShiftF1)}},  // xterm's Shift-F1 stays
      {"\x1b[1;5J", {}},
  });
}

TEST(KeyDecoderUtf8, CharactersBecomeCodePageBytes) {
  expectCompleteSequences({
      {"é", {ch(130)}},
      {"Ä", {ch(142)}},
      {"ß", {ch(225)}},
      {"½", {ch(171)}},
      {"░", {ch(176)}},
      {"■", {ch(254)}},
      {"\u00a0", {ch(255)}},
      {"é½a", {ch(130), ch(171), ch('a')}},
  });
}

// A typed character that the code page cannot hold is a key of its own,
// the one that rings the bell; so are the pictorial glyphs of the control
// bytes, which typed as their byte would be editing keys (§ is 21, Ctrl-U),
// and character 253, which the keyboard reserves.
TEST(KeyDecoderUtf8, CharactersWithoutAPlaceInTheCodePageAreTheBellKey) {
  const std::string& bell = KeyDecoder::kNoCodePageKey;
  expectCompleteSequences({
      {"€", {bell}},
      {"😀", {bell}},
      {"中", {bell}},
      {"\xc2\x80", {bell}},  // a C1 control character
      {"§", {bell}},
      {"¶", {bell}},
      {"☺", {bell}},
      {"⌂", {bell}},
      {"²", {bell}},
      {"a€b", {ch('a'), bell, ch('b')}},
  });
  KeyDecoder::Options bytes;
  bytes.utf8 = false;
  expectCompleteSequences({{"\xfd", {bell}}}, bytes);
}

TEST(KeyDecoderUtf8, InvalidUtf8YieldsNothing) {
  expectCompleteSequences({
      {"\x80", {}},              // stray continuation byte
      {"\xbf\xbf", {}},          // stray continuation bytes
      {"\xc0\x80", {}},          // overlong NUL
      {"\xc1\xbf", {}},          // overlong
      {"\xe0\x80\xaf", {}},      // overlong
      {"\xed\xa0\x80", {}},      // UTF-16 surrogate
      {"\xf4\x90\x80\x80", {}},  // beyond U+10FFFF
      {"\xf5\x80\x80\x80", {}},  // never a lead byte
      {"\xfe", {}},
      {"\xff", {}},
      // A character cut short gives nothing; the byte that cut it counts.
      {"\xc3"
       "a",
       {ch('a')}},
      {"\xe2\x96\r", {ch(13)}},
      {"\xc3\x1b[A", {ext(scan::kUp)}},
      // Alt with a character outside ASCII has no scan code.
      {"\x1b\xc3\xa9", {}},
  });
}

TEST(KeyDecoderUtf8, WithoutUtf8BytesAreTakenAsTheyAre) {
  KeyDecoder::Options options;
  options.utf8 = false;
  expectCompleteSequences(
      {
          {"\xe9", {ch(0xe9)}},
          {"\x82", {ch(0x82)}},
          {"\xff", {ch(0xff)}},
          {"\xc3\xa9", {ch(0xc3), ch(0xa9)}},
          {"\x1b\xe9", {}},
      },
      options);
}

TEST(KeyDecoderBackspace, CtrlHAndTheEraseByteAreBackspace) {
  struct FoldCase {
    unsigned char eraseByte;
    char typed;
    int key;
  };
  const FoldCase cases[] = {
      // Ctrl-H is Backspace on every terminal; 127 is Ctrl-Backspace only
      // where the Backspace key sends 8.
      {127, '\x7f', 8}, {127, '\x08', 8}, {8, '\x08', 8},
      {8, '\x7f', 127}, {0, '\x7f', 8},   {0, '\x08', 8},
  };
  for (const FoldCase& c : cases) {
    KeyDecoder::Options options;
    options.eraseByte = c.eraseByte;
    KeyDecoder decoder(options);
    decoder.push(static_cast<std::uint8_t>(c.typed));
    EXPECT_EQ(drain(decoder), Keys{ch(c.key)})
        << "erase byte " << int(c.eraseByte) << ", typed " << int(c.typed);
  }
}

TEST(KeyDecoderOrder, TypeAheadComesOutInTheOrderTyped) {
  KeyDecoder decoder;
  pushAll(decoder, "a\x1b[Ab\x1bOP\r\x1b[1;5A\x1b[3~\x03\x1bqé\x7f");
  EXPECT_EQ(drain(decoder), (Keys{ch('a'), ext(scan::kUp), ch('b'), ext(scan::kF1), ch(13),
                                  ext(scan::kDel), ch(3), ext(scan::kAltQ), ch(130), ch(8)}));
}

TEST(KeyDecoderOrder, KeysTakenBetweenPushesKeepTheirOrder) {
  KeyDecoder decoder;
  pushAll(decoder, "1\x1b[B");
  ASSERT_TRUE(decoder.hasKey());
  EXPECT_EQ(decoder.takeKey(), ch('1'));
  pushAll(decoder, "2");
  EXPECT_EQ(decoder.takeKey(), ext(scan::kDown));
  EXPECT_EQ(decoder.takeKey(), ch('2'));
  EXPECT_FALSE(decoder.hasKey());
}

TEST(KeyDecoderBounds, AnEndlessSequenceKeepsBoundedMemoryAndIsConsumedWhole) {
  const std::string bodies[] = {std::string(10000, '1'), std::string(5000, ';') + "5",
                                std::string(10000, '?')};
  for (const std::string& body : bodies) {
    KeyDecoder decoder;
    pushAll(decoder, "\x1b[");
    for (char c : body) {
      decoder.push(static_cast<std::uint8_t>(c));
      ASSERT_LE(decoder.bufferedBytes(), KeyDecoder::kMaxSequenceBytes);
    }
    pushAll(decoder, "~x");
    EXPECT_EQ(drain(decoder), Keys{ch('x')});
  }
  KeyDecoder ss3;
  pushAll(ss3, "\x1bO" + std::string(1000, '2') + "Px");
  EXPECT_EQ(drain(ss3), Keys{ch('x')});
}

}  // namespace
}  // namespace subforge

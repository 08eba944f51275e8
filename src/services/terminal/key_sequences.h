// SPDX-License-Identifier: MIT
// The tables the key decoder reads: what terminals send for their keys and
// what they send of their own accord. A sequence is written as the bytes
// after its ESC, e.g. "[A" or "OP". Both tables are read in order and the
// first row that matches decides, so that a row placed earlier settles an
// overlap (st's ESC [ P, Del, before xterm's ESC [ 1 ; 2 P, Shift-F1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace subforge::keys {

// Modifier bits as terminals encode them: their parameter m is 1 + these.
inline constexpr unsigned kShift = 1;
inline constexpr unsigned kAlt = 2;
inline constexpr unsigned kCtrl = 4;

// The keys that terminals send as sequences. F1 to F12 come first so that a
// function key's number is its value.
// clang-format off
enum class Key {
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Up, Down, Right, Left, Home, End, Ins, Del, PgUp, PgDn, ShiftTab,
  Character,  // a row that gives a character: the numeric keypad
};
// clang-format on

// Which terminals a row holds for.
enum class Terminals {
  Any,
  Putty,  // only with KeyDecoder::Options::puttyCursorKeys
};

// One key sequence. A row that is `exact` matches only its own bytes; any
// other row matches its sequence also with the modifiers that terminals add
// to it: ESC [ A as ESC [ 1 ; m A (or, in SS3 form, ESC O m A), ESC [ 5 ~
// as ESC [ 5 ; m ~, and, in rxvt's way, as ESC [ 5 ^ (Ctrl), ESC [ 5 $
// (Shift) and ESC [ 5 @ (Ctrl-Shift). `mods` are added to those the
// sequence carries.
struct KeyRow {
  std::string_view sequence;
  Key key;
  unsigned mods = 0;
  bool exact = false;
  char character = 0;  // of a Key::Character row
  Terminals terminals = Terminals::Any;
};

// The first row, in table order, that the sequence matches: `exact` is the
// sequence as it came, `base` the sequence with its modifiers taken out
// (see KeyDecoder), empty when it carries none that can be taken out.
const KeyRow* findKeyRow(std::string_view exact, std::string_view base, bool putty);

// One report or marker that a terminal sends and that is never a key. In
// the pattern '*' stands for any run of parameter bytes (0x30 to 0x3F,
// digits and ; : < = > ?), none included. `trailingBytes` raw bytes of any
// value follow the sequence and belong to it.
struct ReportRow {
  std::string_view pattern;
  std::size_t trailingBytes = 0;
};

// The first report row that the sequence matches, or null.
const ReportRow* findReportRow(std::string_view sequence);

// The byte after ESC that opens a control string (OSC, DCS, APC, PM, SOS),
// with the scan code that ESC and that byte stand for when nothing of the
// string follows (Alt-Shift-P, Alt-Shift-X; 0: none).
struct StringIntroducer {
  std::uint8_t byte;
  int scanCodeAlone;
};

// The introducer `byte` opens, or null.
const StringIntroducer* findStringIntroducer(std::uint8_t byte);

// The scan code of a key with modifiers, or 0 when the keyboard has none
// for that combination (such keys yield nothing).
int scanCode(Key key, unsigned mods);

// The scan code of Alt with a letter, a digit, minus or equals, or 0.
int altScanCode(std::uint8_t byte);

// The control byte that Ctrl with the character `code` sends on a terminal
// that sends plain bytes (Ctrl-C 3, Ctrl-@ and Ctrl-Space 0, Ctrl-? 127, a
// control character itself), or -1 when Ctrl sends no byte for it.
int controlByte(char32_t code);

}  // namespace subforge::keys

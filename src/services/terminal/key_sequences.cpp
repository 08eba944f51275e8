// SPDX-License-Identifier: MIT
#include "services/terminal/key_sequences.h"

#include <array>

#include "services/console/scan_codes.h"

namespace subforge::keys {
namespace {

constexpr KeyRow key(std::string_view sequence, Key k) {
  return KeyRow{sequence, k};
}
constexpr KeyRow exactKey(std::string_view sequence, Key k, unsigned mods = 0) {
  return KeyRow{sequence, k, mods, true};
}
constexpr KeyRow keypad(std::string_view sequence, char character) {
  return KeyRow{sequence, Key::Character, 0, true, character};
}

// Every key sequence, in the order read. A key that terminals send in
// several forms has a row for each form.
// clang-format off
constexpr std::array kKeyRows = {
    // PuTTY, in the normal cursor-key mode this program leaves it in, sends
    // the arrows with Ctrl as ESC O A to D (the plain ones as ESC [ A to D).
    KeyRow{"OA", Key::Up,    kCtrl, true, 0, Terminals::Putty},
    KeyRow{"OB", Key::Down,  kCtrl, true, 0, Terminals::Putty},
    KeyRow{"OC", Key::Right, kCtrl, true, 0, Terminals::Putty},
    KeyRow{"OD", Key::Left,  kCtrl, true, 0, Terminals::Putty},
    // st in its normal keypad mode: Ins, Del and Ctrl-End. ESC [ P comes
    // before xterm's F1, which is ESC [ P only with a modifier.
    exactKey("[4h", Key::Ins),
    exactKey("[P", Key::Del),
    exactKey("[J", Key::End, kCtrl),
    // xterm and VTE: the cursor keys, Home and End in both cursor-key modes,
    // F1 to F4 as SS3 (CSI with a modifier) and Shift-Tab.
    key("[A", Key::Up),    key("OA", Key::Up),
    key("[B", Key::Down),  key("OB", Key::Down),
    key("[C", Key::Right), key("OC", Key::Right),
    key("[D", Key::Left),  key("OD", Key::Left),
    key("[H", Key::Home),  key("OH", Key::Home),
    key("[F", Key::End),   key("OF", Key::End),
    key("OP", Key::F1),    key("[P", Key::F1),
    key("OQ", Key::F2),    key("[Q", Key::F2),
    key("OR", Key::F3),    key("[R", Key::F3),
    key("OS", Key::F4),    key("[S", Key::F4),
    key("[Z", Key::ShiftTab),
    // The numbered keys: the editing keys, then F5 to F12 (xterm), with
    // rxvt's Home, End and F1 to F4 among them.
    key("[1~", Key::Home), key("[2~", Key::Ins),   key("[3~", Key::Del),
    key("[4~", Key::End),  key("[5~", Key::PgUp),  key("[6~", Key::PgDn),
    key("[7~", Key::Home), key("[8~", Key::End),
    key("[11~", Key::F1),  key("[12~", Key::F2),   key("[13~", Key::F3),
    key("[14~", Key::F4),  key("[15~", Key::F5),   key("[17~", Key::F6),
    key("[18~", Key::F7),  key("[19~", Key::F8),   key("[20~", Key::F9),
    key("[21~", Key::F10), key("[23~", Key::F11),  key("[24~", Key::F12),
    // The Linux console: F1 to F5, and Shift-F1 to Shift-F8 as F13 to F20.
    exactKey("[[A", Key::F1), exactKey("[[B", Key::F2), exactKey("[[C", Key::F3),
    exactKey("[[D", Key::F4), exactKey("[[E", Key::F5),
    KeyRow{"[25~", Key::F1, kShift}, KeyRow{"[26~", Key::F2, kShift},
    KeyRow{"[28~", Key::F3, kShift}, KeyRow{"[29~", Key::F4, kShift},
    KeyRow{"[31~", Key::F5, kShift}, KeyRow{"[32~", Key::F6, kShift},
    KeyRow{"[33~", Key::F7, kShift}, KeyRow{"[34~", Key::F8, kShift},
    // The Linux console sends Shift-Tab as Escape and Tab.
    exactKey("\t", Key::ShiftTab),
    // rxvt's Ctrl-arrows.
    exactKey("Oa", Key::Up, kCtrl),    exactKey("Ob", Key::Down, kCtrl),
    exactKey("Oc", Key::Right, kCtrl), exactKey("Od", Key::Left, kCtrl),
    // The numeric keypad in application mode.
    keypad("Op", '0'), keypad("Oq", '1'), keypad("Or", '2'), keypad("Os", '3'),
    keypad("Ot", '4'), keypad("Ou", '5'), keypad("Ov", '6'), keypad("Ow", '7'),
    keypad("Ox", '8'), keypad("Oy", '9'), keypad("Oj", '*'), keypad("Ok", '+'),
    keypad("Ol", ','), keypad("Om", '-'), keypad("On", '.'), keypad("Oo", '/'),
    keypad("OX", '='), keypad("OM", '\r'),
};

// What terminals send that is never a key, in the order read. A cursor
// position report, ESC [ row ; column R, has no row: see KeyDecoder.
constexpr std::array<ReportRow, 17> kReportRows = {{
    {"[M", 3},   // X10 mouse: button, column and row follow as raw bytes
    {"[<*M"},    // SGR mouse, pressed
    {"[<*m"},    // SGR mouse, released
    {"[I"},      // focus in
    {"[O"},      // focus out
    {"[?*c"},    // primary device attributes
    {"[>*c"},    // secondary device attributes
    {"[=*c"},    // tertiary device attributes
    {"[?*$y"},   // private mode report (DECRQM reply)
    {"[*$y"},    // mode report
    {"[?*R"},    // extended cursor position report
    {"[?*n"},    // private status report
    {"[*n"},     // status report
    {"[*t"},     // window reports: size, position, state
    {"[?*u"},    // keyboard protocol flags
    {"[200~"},   // bracketed paste: start
    {"[201~"},   // bracketed paste: end
}};
// clang-format on

constexpr std::array<StringIntroducer, 5> kStringIntroducers = {{
    {']', 0},            // OSC
    {'P', scan::kAltP},  // DCS
    {'_', 0},            // APC
    {'^', 0},            // PM
    {'X', scan::kAltX},  // SOS
}};

bool isParameterByte(char c) {
  return c >= 0x30 && c <= 0x3F;
}

// Matches `text` against a pattern whose '*' stands for a run of
// parameter bytes. A '*' never has another '*' beside it, and the bytes
// after a '*' are never parameter bytes, so the shortest run decides.
bool matches(std::string_view pattern, std::string_view text) {
  std::size_t t = 0;
  for (char p : pattern) {
    if (p == '*') {
      while (t < text.size() && isParameterByte(text[t])) ++t;
    } else if (t == text.size() || text[t++] != p) {
      return false;
    }
  }
  return t == text.size();
}

}  // namespace

const KeyRow* findKeyRow(std::string_view exact, std::string_view base, bool putty) {
  for (const KeyRow& row : kKeyRows) {
    if (row.terminals == Terminals::Putty && !putty) continue;
    if (row.sequence == exact || (!row.exact && !base.empty() && row.sequence == base)) return &row;
  }
  return nullptr;
}

const ReportRow* findReportRow(std::string_view sequence) {
  for (const ReportRow& row : kReportRows) {
    if (matches(row.pattern, sequence)) return &row;
  }
  return nullptr;
}

const StringIntroducer* findStringIntroducer(std::uint8_t byte) {
  for (const StringIntroducer& introducer : kStringIntroducers) {
    if (introducer.byte == byte) return &introducer;
  }
  return nullptr;
}

int scanCode(Key key, unsigned mods) {
  int column;  // plain, Shift, Ctrl, Alt
  if (mods == 0) {
    column = 0;
  } else if (mods == kShift) {
    column = 1;
  } else if (mods == kCtrl) {
    column = 2;
  } else if (mods == kAlt) {
    column = 3;
  } else {
    return 0;
  }
  if (key <= Key::F12) {
    constexpr std::array<int, 4> kF1 = {scan::kF1, scan::kShiftF1, scan::kCtrlF1, scan::kAltF1};
    constexpr std::array<int, 4> kF11 = {scan::kF11, scan::kShiftF11, scan::kCtrlF11,
                                         scan::kAltF11};
    const int n = static_cast<int>(key);
    return n < 10 ? kF1[column] + n : kF11[column] + (n - 10);
  }
  if (key == Key::Character) return 0;
  // Plain, Shift, Ctrl and Alt for each key after F12, in the order of Key.
  // clang-format off
  constexpr std::array<std::array<int, 4>, 11> kOtherKeys = {{
      {scan::kUp,       0,               0,               0},
      {scan::kDown,     0,               0,               0},
      {scan::kRight,    0,               scan::kCtrlRight, 0},
      {scan::kLeft,     0,               scan::kCtrlLeft, 0},
      {scan::kHome,     0,               scan::kCtrlHome, 0},
      {scan::kEnd,      0,               scan::kCtrlEnd,  0},
      {scan::kIns,      0,               0,               0},
      {scan::kDel,      0,               0,               0},
      {scan::kPgUp,     0,               scan::kCtrlPgUp, 0},
      {scan::kPgDn,     0,               scan::kCtrlPgDn, 0},
      // Shift-Tab, with Shift as a modifier of Tab too.
      {scan::kShiftTab, scan::kShiftTab, 0,               0},
  }};
  // clang-format on
  return kOtherKeys[static_cast<int>(key) - static_cast<int>(Key::Up)][column];
}

int altScanCode(std::uint8_t byte) {
  // Scan codes of the letters A to Z on the keyboard's three letter rows.
  constexpr std::array<std::uint8_t, 26> kLetters = {30, 48, 46, 32, 18, 33, 34, 35, 23,
                                                     36, 37, 38, 50, 49, 24, 25, 16, 19,
                                                     31, 20, 22, 47, 17, 45, 21, 44};
  static_assert(kLetters[0] == scan::kAltA && kLetters['q' - 'a'] == scan::kAltQ &&
                kLetters['z' - 'a'] == scan::kAltZ && kLetters['o' - 'a'] == scan::kAltO);
  if (byte >= 'a' && byte <= 'z') return kLetters[byte - 'a'];
  if (byte >= 'A' && byte <= 'Z') return kLetters[byte - 'A'];
  if (byte >= '1' && byte <= '9') return scan::kAlt1 + (byte - '1');
  if (byte == '0') return scan::kAlt0;
  if (byte == '-') return scan::kAltMinus;
  if (byte == '=') return scan::kAltEquals;
  return 0;
}

int controlByte(char32_t code) {
  constexpr int kControlMask = 0x1F;
  constexpr int kDelete = 127;
  // Enter, Tab, Escape and Backspace send their own byte with Ctrl too.
  if (code < 0x20 || code == kDelete) return static_cast<int>(code);
  if ((code >= '@' && code <= '_') || (code >= 'a' && code <= 'z'))
    return static_cast<int>(code) & kControlMask;
  if (code == ' ' || code == '2') return 0;
  if (code >= '3' && code <= '7') return static_cast<int>(code - '3') + 0x1B;
  if (code == '/') return 0x1F;
  if (code == '8' || code == '?') return kDelete;
  return -1;
}

}  // namespace subforge::keys

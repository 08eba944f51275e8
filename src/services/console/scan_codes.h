// SPDX-License-Identifier: MIT
// The scan codes of the extended keys: the second character of a key text
// that begins with character 0. The key decoder makes them from what the
// terminal sends, the line editor acts on them, and the tests name keys by
// them.
#pragma once

namespace subforge::scan {

// Ctrl-2 (also Ctrl-@ and Ctrl-Space), which terminals send as byte 0.
inline constexpr int kCtrl2 = 3;
inline constexpr int kShiftTab = 15;

// Alt with a letter: the keyboard's three letter rows, Q to P, A to L, Z to M.
inline constexpr int kAltQ = 16;
inline constexpr int kAltO = 24;
inline constexpr int kAltP = 25;
inline constexpr int kAltA = 30;
inline constexpr int kAltL = 38;
inline constexpr int kAltZ = 44;
inline constexpr int kAltX = 45;
inline constexpr int kAltM = 50;

// F1 to F10 are kF1 to kF1 + 9; with Shift, Ctrl or Alt they follow from
// kShiftF1, kCtrlF1 and kAltF1 the same way.
inline constexpr int kF1 = 59;
inline constexpr int kShiftF1 = 84;
inline constexpr int kCtrlF1 = 94;
inline constexpr int kAltF1 = 104;
inline constexpr int kAltF10 = 113;

inline constexpr int kHome = 71;
inline constexpr int kUp = 72;
inline constexpr int kPgUp = 73;
inline constexpr int kLeft = 75;
inline constexpr int kRight = 77;
inline constexpr int kEnd = 79;
inline constexpr int kDown = 80;
inline constexpr int kPgDn = 81;
inline constexpr int kIns = 82;
inline constexpr int kDel = 83;

inline constexpr int kCtrlPrtSc = 114;
inline constexpr int kCtrlLeft = 115;
inline constexpr int kCtrlRight = 116;
inline constexpr int kCtrlEnd = 117;
inline constexpr int kCtrlPgDn = 118;
inline constexpr int kCtrlHome = 119;

// Alt with 1 to 9 is kAlt1 to kAlt1 + 8, then Alt with 0, minus and equals.
inline constexpr int kAlt1 = 120;
inline constexpr int kAlt9 = 128;
inline constexpr int kAlt0 = 129;
inline constexpr int kAltMinus = 130;
inline constexpr int kAltEquals = 131;
inline constexpr int kCtrlPgUp = 132;

// F11 and F12, then the two with Shift, with Ctrl and with Alt in pairs.
inline constexpr int kF11 = 133;
inline constexpr int kF12 = 134;
inline constexpr int kShiftF11 = 135;
inline constexpr int kCtrlF11 = 137;
inline constexpr int kAltF11 = 139;
inline constexpr int kAltF12 = 140;

// A typed character that has no place in the code page: outside every scan
// code of the keyboard.
inline constexpr int kNoCodePage = 255;

}  // namespace subforge::scan

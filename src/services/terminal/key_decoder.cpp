// SPDX-License-Identifier: MIT
#include "services/terminal/key_decoder.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include "services/console/scan_codes.h"
#include "services/terminal/code_page.h"

namespace subforge {
namespace {

constexpr std::uint8_t kEscape = 27;
constexpr std::uint8_t kTab = 9;
constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kDelete = 127;
constexpr std::uint8_t kReserved = 253;           // the keyboard layer's own character
constexpr std::uint8_t kBell = 7;                 // ends an OSC string, as xterm allows
constexpr std::uint8_t kStringTerminator = 0x9C;  // ST as one byte (C1 form)

// The bytes after ESC that open a control string: OSC, DCS, APC, PM, SOS.
bool opensString(std::uint8_t byte) {
  return byte == ']' || byte == 'P' || byte == '_' || byte == '^' || byte == 'X';
}

// Modifier bits as terminals encode them: the parameter m is 1 + these.
constexpr unsigned kShift = 1;
constexpr unsigned kAlt = 2;
constexpr unsigned kCtrl = 4;

// The keys that terminals send as sequences. F1 to F12 come first so that a
// function key's number is its value.
// clang-format off
enum class Key {
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Up, Down, Right, Left, Home, End, Ins, Del, PgUp, PgDn, ShiftTab,
};
// clang-format on

// The scan code of a key with modifiers, or 0 when the keyboard has none
// for that combination (such keys yield nothing).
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

// The scan code of Alt with a letter, a digit, minus or equals, or 0.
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

// A key of the numbered `n~` family, with the modifiers its number implies.
struct TildeKey {
  Key key;
  unsigned mods;
};

std::optional<TildeKey> tildeKey(int number) {
  struct Entry {
    int number;
    TildeKey key;
  };
  constexpr std::array<Entry, 28> kTable = {{
      {1, {Key::Home, 0}},
      {2, {Key::Ins, 0}},
      {3, {Key::Del, 0}},
      {4, {Key::End, 0}},
      {5, {Key::PgUp, 0}},
      {6, {Key::PgDn, 0}},
      // rxvt: Home and End as 7 and 8, F1 to F4 as 11 to 14.
      {7, {Key::Home, 0}},
      {8, {Key::End, 0}},
      {11, {Key::F1, 0}},
      {12, {Key::F2, 0}},
      {13, {Key::F3, 0}},
      {14, {Key::F4, 0}},
      {15, {Key::F5, 0}},
      {17, {Key::F6, 0}},
      {18, {Key::F7, 0}},
      {19, {Key::F8, 0}},
      {20, {Key::F9, 0}},
      {21, {Key::F10, 0}},
      {23, {Key::F11, 0}},
      {24, {Key::F12, 0}},
      // The Linux console sends Shift-F1 to Shift-F8 as the keys F13 to F20.
      {25, {Key::F1, kShift}},
      {26, {Key::F2, kShift}},
      {28, {Key::F3, kShift}},
      {29, {Key::F4, kShift}},
      {31, {Key::F5, kShift}},
      {32, {Key::F6, kShift}},
      {33, {Key::F7, kShift}},
      {34, {Key::F8, kShift}},
  }};
  for (const Entry& entry : kTable) {
    if (entry.number == number) return entry.key;
  }
  return std::nullopt;
}

// The numeric parameters of a sequence, separated by ';'. An empty field is
// kDefault. Anything else (private markers, sub-parameters, intermediates,
// huge numbers) makes the sequence one this program has no use for.
struct Params {
  static constexpr int kDefault = -1;
  static constexpr std::size_t kMax = 4;
  std::array<int, kMax> values{};
  std::size_t count = 0;

  int at(std::size_t i) const { return i < count ? values[i] : kDefault; }
};

std::optional<Params> parseParams(const std::string& bytes) {
  Params params;
  if (bytes.empty()) return params;
  int value = Params::kDefault;
  int digits = 0;
  for (char c : bytes) {
    if (c >= '0' && c <= '9') {
      if (++digits > 5) return std::nullopt;
      value = (value == Params::kDefault ? 0 : value * 10) + (c - '0');
    } else if (c == ';') {
      if (params.count + 1 >= Params::kMax) return std::nullopt;
      params.values[params.count++] = value;
      value = Params::kDefault;
      digits = 0;
    } else {
      return std::nullopt;
    }
  }
  params.values[params.count++] = value;
  return params;
}

// The modifier bits of the parameter m = 1 + bits (default 1, no modifier).
std::optional<unsigned> modifierBits(int m) {
  if (m == Params::kDefault) return 0u;
  if (m < 1) return std::nullopt;
  return static_cast<unsigned>(m - 1);
}

// The key of a final letter shared by CSI and SS3 sequences.
std::optional<Key> letterKey(std::uint8_t final) {
  constexpr std::string_view kFinals = "ABCDHFPQRS";
  constexpr std::array<Key, 10> kKeys = {Key::Up,  Key::Down, Key::Right, Key::Left, Key::Home,
                                         Key::End, Key::F1,   Key::F2,    Key::F3,   Key::F4};
  const std::size_t at = kFinals.find(static_cast<char>(final));
  if (at == std::string_view::npos) return std::nullopt;
  return kKeys[at];
}

// The modifiers of a final-letter sequence: no parameters, "1;m", or (as
// older terminals send in SS3 form) a lone "m".
std::optional<unsigned> letterModifiers(const Params& params, bool loneModifier) {
  if (params.count == 0) return 0u;
  if (params.count == 1) {
    if (loneModifier) return modifierBits(params.at(0));
    if (params.at(0) == Params::kDefault || params.at(0) == 1) return 0u;
    return std::nullopt;
  }
  if (params.count == 2 && (params.at(0) == Params::kDefault || params.at(0) == 1)) {
    return modifierBits(params.at(1));
  }
  return std::nullopt;
}

// The character a key of the numeric keypad sends in application mode.
std::optional<std::uint8_t> keypadCharacter(std::uint8_t final) {
  if (final >= 'p' && final <= 'y') return static_cast<std::uint8_t>('0' + (final - 'p'));
  if (final == 'M') return 13;  // keypad Enter
  constexpr std::string_view kFinals = "jklmnoX";
  constexpr std::string_view kCharacters = "*+,-./=";
  const std::size_t at = kFinals.find(static_cast<char>(final));
  if (at == std::string_view::npos) return std::nullopt;
  return static_cast<std::uint8_t>(kCharacters[at]);
}

bool isFinalByte(std::uint8_t byte) {
  return byte >= 0x40 && byte <= 0x7E;
}

}  // namespace

std::int64_t KeyDecoder::steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

KeyDecoder::KeyDecoder(Options options, Clock clock)
    : options_(options), clock_(std::move(clock)) {}

void KeyDecoder::push(std::uint8_t byte) {
  lastByteMs_ = clock_();
  switch (state_) {
    case State::Ground:
      pushGround(byte);
      return;
    case State::Escape:
      pushAfterEscape(byte);
      return;
    case State::EscapeEscape:
      pushAfterEscapeEscape(byte);
      return;
    case State::Csi:
      pushCsi(byte);
      return;
    case State::LinuxFKey:
      pushLinuxFKey(byte);
      return;
    case State::Ss3:
      pushSs3(byte);
      return;
    case State::Utf8:
      pushUtf8(byte);
      return;
    case State::String:
      pushString(byte);
      return;
    case State::StringEscape:
      pushStringEscape(byte);
      return;
    case State::X10Mouse:
      pushX10Mouse(byte);
      return;
  }
}

void KeyDecoder::timeout() {
  switch (state_) {
    case State::Escape:
      emitCharacter(kEscape);
      break;
    case State::EscapeEscape:
      emitCharacter(kEscape);
      emitCharacter(kEscape);
      break;
    case State::Csi:
    case State::Ss3:
      if (partial_.empty() && !overflow_) abandonIntroducer();
      break;
    case State::String:
      // A string that the time cut short is dropped, so that keys typed
      // after an Alt-] are keys again.
      if (!stringStarted_) abandonStringIntroducer();
      break;
    case State::StringEscape:
      if (!stringStarted_) abandonStringIntroducer();
      emitCharacter(kEscape);
      break;
    default:
      // An incomplete sequence or UTF-8 character yields nothing.
      break;
  }
  toGround();
}

bool KeyDecoder::expire() {
  if (msUntilExpiry() != 0) return false;
  timeout();
  return true;
}

int KeyDecoder::msUntilExpiry() const {
  if (!pending()) return -1;
  const std::int64_t left = lastByteMs_ + kEscapeTimeoutMs - clock_();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, kEscapeTimeoutMs));
}

bool KeyDecoder::pending() const noexcept {
  return state_ != State::Ground;
}

std::string KeyDecoder::takeKey() {
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

void KeyDecoder::pushGround(std::uint8_t byte) {
  if (byte == kEscape) {
    state_ = State::Escape;
  } else if (byte == 0) {
    emitScanCode(scan::kCtrl2);  // Ctrl-2 (also Ctrl-@ and Ctrl-Space) sends NUL
  } else if (byte == kDelete) {
    // The Backspace key sends the terminal's erase byte. Ctrl-H (8) is
    // Backspace whatever the erase byte is; 127 is typed as text
    // (Ctrl-Backspace) only on a terminal whose Backspace key sends 8.
    emitCharacter(options_.eraseByte == kBackspace ? kDelete : kBackspace);
  } else if (byte >= 0x80 && options_.utf8) {
    startUtf8(byte, false);
  } else if (byte == kReserved) {
    emitTypedCharacter(byte);
  } else {
    emitCharacter(byte);
  }
}

void KeyDecoder::pushAfterEscape(std::uint8_t byte) {
  if (byte == '[') {
    startSequence(State::Csi, false);
  } else if (byte == 'O') {
    startSequence(State::Ss3, false);
  } else if (byte == kEscape) {
    state_ = State::EscapeEscape;
  } else if (opensString(byte)) {
    stringIntroducer_ = byte;
    stringStarted_ = false;
    state_ = State::String;
  } else if (byte == kTab) {
    // The Linux console sends Shift-Tab as Escape and Tab.
    emitScanCode(scan::kShiftTab);
    toGround();
  } else if (byte >= 0x80 && options_.utf8) {
    startUtf8(byte, true);
  } else {
    // Alt with a letter, digit, minus or equals; Alt with anything else
    // (Enter, Backspace, punctuation) has no scan code.
    if (int code = altScanCode(byte)) emitScanCode(code);
    toGround();
  }
}

void KeyDecoder::pushAfterEscapeEscape(std::uint8_t byte) {
  if (byte == '[') {
    startSequence(State::Csi, true);
  } else if (byte == 'O') {
    startSequence(State::Ss3, true);
  } else if (byte == kEscape) {
    // Escape typed again and again: each one before the last two is a key.
    emitCharacter(kEscape);
  } else {
    emitCharacter(kEscape);
    state_ = State::Escape;
    pushAfterEscape(byte);
  }
}

void KeyDecoder::pushCsi(std::uint8_t byte) {
  if (byte == '[' && partial_.empty() && !overflow_) {
    state_ = State::LinuxFKey;
  } else if (byte == 'M' && partial_.empty() && !overflow_) {
    // An X10 mouse report: button, column and row follow as one byte each,
    // of any value.
    mouseBytesLeft_ = 3;
    state_ = State::X10Mouse;
  } else if (byte == '$' || isFinalByte(byte)) {
    // rxvt ends a numbered key with '$' for Shift, although '$' is an
    // intermediate byte elsewhere.
    finishCsi(byte);
    toGround();
  } else if (byte >= 0x20 && byte <= 0x3F) {
    keepParameter(byte);
  } else {
    // A control byte or a non-ASCII byte cuts the sequence short: what came
    // so far is dropped and the byte starts afresh.
    if (partial_.empty() && !overflow_) abandonIntroducer();
    toGround();
    push(byte);
  }
}

void KeyDecoder::pushLinuxFKey(std::uint8_t byte) {
  if (byte >= 'A' && byte <= 'E') {
    const unsigned mods = alt_ ? kAlt : 0;
    if (int code = scanCode(static_cast<Key>(byte - 'A'), mods)) emitScanCode(code);
    toGround();
  } else if (byte >= 0x20 && byte <= 0x7E) {
    toGround();
  } else {
    toGround();
    push(byte);
  }
}

void KeyDecoder::pushSs3(std::uint8_t byte) {
  if (isFinalByte(byte)) {
    finishSs3(byte);
    toGround();
  } else if (byte >= 0x30 && byte <= 0x3F) {
    keepParameter(byte);
  } else {
    if (partial_.empty() && !overflow_) abandonIntroducer();
    toGround();
    push(byte);
  }
}

void KeyDecoder::pushUtf8(std::uint8_t byte) {
  if (byte < nextLow_ || byte > nextHigh_) {
    // Not a continuation byte (or an overlong or surrogate form): the
    // character is invalid and yields nothing; the byte starts afresh.
    toGround();
    push(byte);
    return;
  }
  codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
  nextLow_ = 0x80;
  nextHigh_ = 0xBF;
  if (--continuationsLeft_ > 0) return;
  if (!discardCharacter_) emitTypedCharacter(code_page::byteFor(codePoint_));
  toGround();
}

void KeyDecoder::pushString(std::uint8_t byte) {
  if (byte == kEscape) {
    state_ = State::StringEscape;
  } else if (byte == kBell || (byte == kStringTerminator && !options_.utf8)) {
    toGround();
  } else if (byte < 0x20 || byte == kDelete) {
    // No terminal puts a control byte inside a report: this one was typed
    // (after an Alt-] or an Alt-Shift-P, say), cuts the string short and
    // starts afresh.
    if (!stringStarted_) abandonStringIntroducer();
    toGround();
    push(byte);
  } else {
    stringStarted_ = true;
  }
}

void KeyDecoder::pushStringEscape(std::uint8_t byte) {
  if (byte == '\\') {
    toGround();
    return;
  }
  // ESC and anything but a backslash: the string is cut short and the
  // Escape begins a sequence of its own.
  if (!stringStarted_) abandonStringIntroducer();
  toGround();
  state_ = State::Escape;
  pushAfterEscape(byte);
}

void KeyDecoder::pushX10Mouse(std::uint8_t) {
  if (--mouseBytesLeft_ == 0) toGround();
}

void KeyDecoder::startSequence(State state, bool alt) {
  state_ = state;
  alt_ = alt;
  partial_.clear();
  overflow_ = false;
}

void KeyDecoder::startUtf8(std::uint8_t lead, bool discard) {
  // The ranges of the first continuation byte exclude overlong forms,
  // UTF-16 surrogates and code points above U+10FFFF.
  nextLow_ = 0x80;
  nextHigh_ = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuationsLeft_ = 1;
    codePoint_ = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuationsLeft_ = 2;
    codePoint_ = lead & 0x0F;
    if (lead == 0xE0) nextLow_ = 0xA0;
    if (lead == 0xED) nextHigh_ = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuationsLeft_ = 3;
    codePoint_ = lead & 0x07;
    if (lead == 0xF0) nextLow_ = 0x90;
    if (lead == 0xF4) nextHigh_ = 0x8F;
  } else {
    // A stray continuation byte or a byte that never starts a character.
    toGround();
    return;
  }
  discardCharacter_ = discard;
  state_ = State::Utf8;
}

void KeyDecoder::keepParameter(std::uint8_t byte) {
  if (partial_.size() < kMaxSequenceBytes) {
    partial_.push_back(static_cast<char>(byte));
  } else {
    overflow_ = true;
  }
}

void KeyDecoder::finishCsi(std::uint8_t final) {
  if (overflow_) return;
  const std::optional<Params> params = parseParams(partial_);
  if (!params) return;
  const unsigned alt = alt_ ? kAlt : 0;

  std::optional<Key> key;
  std::optional<unsigned> mods;
  if (final == 'Z') {
    key = Key::ShiftTab;
    mods = letterModifiers(*params, false);
  } else if (std::optional<Key> letter = letterKey(final)) {
    key = letter;
    mods = letterModifiers(*params, false);
  } else if (final == '~' || final == '^' || final == '$' || final == '@') {
    // Bracketed paste markers 200~ and 201~ land here too and yield nothing.
    const std::optional<TildeKey> numbered = tildeKey(params->at(0));
    if (!numbered) return;
    key = numbered->key;
    if (final == '~') {
      if (params->count > 2) return;
      mods = modifierBits(params->at(1));
    } else {
      // rxvt: the final byte itself is the modifier.
      if (params->count > 1) return;
      mods = final == '^' ? kCtrl : final == '$' ? kShift : kCtrl | kShift;
    }
    if (mods) mods = *mods | numbered->mods;
  }
  // Any other final byte (rxvt's Shift-arrows a to d, focus reports, ...)
  // is a key or report without a scan code.
  if (!key || !mods) return;
  if (int code = scanCode(*key, *mods | alt)) emitScanCode(code);
}

void KeyDecoder::finishSs3(std::uint8_t final) {
  if (overflow_) return;
  const std::optional<Params> params = parseParams(partial_);
  if (!params) return;
  const unsigned alt = alt_ ? kAlt : 0;

  if (std::optional<Key> key = letterKey(final)) {
    std::optional<unsigned> mods = letterModifiers(*params, true);
    if (!mods) return;
    // PuTTY sends the arrows with Ctrl as ESC O A to D (the plain ones as
    // ESC [ A to D) while its cursor keys are in normal mode.
    const bool arrow = final >= 'A' && final <= 'D';
    if (options_.puttyCursorKeys && arrow && params->count == 0) mods = kCtrl;
    if (int code = scanCode(*key, *mods | alt)) emitScanCode(code);
    return;
  }
  if (params->count != 0) return;
  if (final >= 'a' && final <= 'd') {
    // rxvt's Ctrl-arrows: a Up, b Down, c Right, d Left.
    constexpr std::array<Key, 4> kArrows = {Key::Up, Key::Down, Key::Right, Key::Left};
    if (int code = scanCode(kArrows[final - 'a'], kCtrl | alt)) emitScanCode(code);
    return;
  }
  if (std::optional<std::uint8_t> c = keypadCharacter(final)) {
    if (!alt_) emitCharacter(*c);
  }
}

void KeyDecoder::abandonIntroducer() {
  // After ESC ESC the first Escape was a key of its own.
  if (alt_) emitCharacter(kEscape);
  // ESC O is also what Alt-Shift-O sends; ESC [ (Alt-[) has no scan code.
  if (state_ == State::Ss3) emitScanCode(altScanCode('O'));
}

void KeyDecoder::abandonStringIntroducer() {
  if (stringIntroducer_ == 'P' || stringIntroducer_ == 'X')
    emitScanCode(altScanCode(stringIntroducer_));
}

void KeyDecoder::toGround() {
  state_ = State::Ground;
  partial_.clear();
  overflow_ = false;
  alt_ = false;
  discardCharacter_ = false;
  continuationsLeft_ = 0;
  stringIntroducer_ = 0;
  stringStarted_ = false;
  mouseBytesLeft_ = 0;
}

void KeyDecoder::emitCharacter(std::uint8_t byte) {
  keys_.emplace_back(1, static_cast<char>(byte));
}

void KeyDecoder::emitTypedCharacter(int codePageByte) {
  // A typed character never vanishes: one that the code page lacks, or that
  // it has only as the glyph of a control byte (§ is the glyph of 21, which
  // typed as a key is Ctrl-U and would erase the line), or the reserved
  // character 253, becomes the key that rings the bell.
  const bool controlGlyph = codePageByte >= 0 && (codePageByte < 32 || codePageByte == kDelete);
  if (codePageByte < 0 || controlGlyph || codePageByte == kReserved) {
    keys_.push_back(kNoCodePageKey);
  } else {
    emitCharacter(static_cast<std::uint8_t>(codePageByte));
  }
}

void KeyDecoder::emitScanCode(int scanCode) {
  keys_.push_back(std::string{'\0', static_cast<char>(scanCode)});
}

}  // namespace subforge

// SPDX-License-Identifier: MIT
#include "services/terminal/key_decoder.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <utility>

#include "services/console/scan_codes.h"
#include "services/terminal/code_page.h"
#include "services/terminal/key_sequences.h"

namespace subforge {
namespace {

using keys::kAlt;
using keys::kCtrl;
using keys::kShift;

constexpr std::uint8_t kEscape = 27;
constexpr std::uint8_t kTab = 9;
constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kDelete = 127;
constexpr std::uint8_t kReserved = 253;           // the keyboard layer's own character
constexpr std::uint8_t kBell = 7;                 // ends an OSC string, as xterm allows
constexpr std::uint8_t kStringTerminator = 0x9C;  // ST as one byte (C1 form)
constexpr std::uint8_t kCancel = 0x18;            // CAN: cuts a sequence or string short
constexpr std::uint8_t kSubstitute = 0x1A;        // SUB: the same
// The number that opens xterm's modifyOtherKeys form, ESC [ 27 ; m ; code ~.
constexpr int kOtherKeysNumber = 27;

bool cancels(std::uint8_t byte) {
  return byte == kCancel || byte == kSubstitute;
}

bool isFinalByte(std::uint8_t byte) {
  return byte >= 0x40 && byte <= 0x7E;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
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

std::optional<Params> parseParams(std::string_view bytes) {
  constexpr int kMaxDigits = 5;
  Params params;
  if (bytes.empty()) return params;
  int value = Params::kDefault;
  int digits = 0;
  for (char c : bytes) {
    if (isDigit(c)) {
      if (++digits > kMaxDigits) return std::nullopt;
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

bool isDefaultOrOne(int value) {
  return value == Params::kDefault || value == 1;
}

// A sequence with the modifiers it carries taken out: the form in which the
// key table writes it. `base` is empty when the sequence has no such form.
class BaseForm {
 public:
  explicit BaseForm(std::string_view sequence) {
    if (sequence.size() < 2) return;
    const char introducer = sequence.front();
    const char final = sequence.back();
    const std::optional<Params> params = parseParams(sequence.substr(1, sequence.size() - 2));
    if (!params) return;
    if (final == '~' || final == '^' || final == '$' || final == '@') {
      if (introducer == '[') numbered(sequence, *params, final);
    } else {
      letter(introducer, final, *params);
    }
  }

  std::string_view base() const noexcept { return {text_.data(), size_}; }
  unsigned mods() const noexcept { return mods_; }

 private:
  // ESC [ n ; m ~, and rxvt's ESC [ n ^, $ and @: the key is ESC [ n ~.
  void numbered(std::string_view sequence, const Params& params, char final) {
    if (params.at(0) == Params::kDefault) return;
    std::optional<unsigned> mods;
    if (final == '~') {
      if (params.count <= 2) mods = modifierBits(params.at(1));
    } else if (params.count == 1) {
      mods = final == '^' ? kCtrl : final == '$' ? kShift : kCtrl | kShift;
    }
    if (!mods) return;
    std::size_t end = 1;
    while (end < sequence.size() && isDigit(sequence[end])) ++end;
    const std::string_view number = sequence.substr(1, end - 1);
    set(std::string_view("["), number, '~', *mods);
  }

  // ESC [ X as ESC [ 1 ; m X, and in SS3 form also ESC O m X.
  void letter(char introducer, char final, const Params& params) {
    std::optional<unsigned> mods;
    if (params.count == 0) {
      mods = 0u;
    } else if (params.count == 1) {
      mods = introducer == 'O'              ? modifierBits(params.at(0))
             : isDefaultOrOne(params.at(0)) ? std::optional<unsigned>(0u)
                                            : std::nullopt;
    } else if (params.count == 2 && isDefaultOrOne(params.at(0))) {
      mods = modifierBits(params.at(1));
    }
    if (mods) set(std::string_view(&introducer, 1), {}, final, *mods);
  }

  void set(std::string_view introducer, std::string_view number, char final, unsigned mods) {
    if (introducer.size() + number.size() + 1 > text_.size()) return;
    size_ = 0;
    for (char c : introducer) text_[size_++] = c;
    for (char c : number) text_[size_++] = c;
    text_[size_++] = final;
    mods_ = mods;
  }

  std::array<char, 16> text_{};
  std::size_t size_ = 0;
  unsigned mods_ = 0;
};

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
    case State::Trailing:
      pushTrailing(byte);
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
  } else if (const keys::StringIntroducer* introducer = keys::findStringIntroducer(byte)) {
    stringIntroducer_ = introducer->byte;
    stringStarted_ = false;
    state_ = State::String;
  } else if (byte >= 0x80 && options_.utf8) {
    startUtf8(byte, true);
  } else {
    const char sequence = static_cast<char>(byte);
    if (const keys::KeyRow* row = keys::findKeyRow({&sequence, 1}, {}, false)) {
      // ESC and a control byte that is a key of its own (the Linux
      // console's Shift-Tab).
      emitScanCode(keys::scanCode(row->key, row->mods));
    } else if (int code = keys::altScanCode(byte)) {
      // Alt with a letter, digit, minus or equals; Alt with anything else
      // (Enter, Backspace, punctuation, CAN and SUB) has no scan code.
      emitScanCode(code);
    }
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
  const bool empty = partial_.empty() && !overflow_;
  if (byte == '[' && empty) {
    state_ = State::LinuxFKey;
  } else if (isFinalByte(byte)) {
    finishSequence(byte);
  } else if (byte == '$' && endsRxvtKey()) {
    finishSequence(byte);
  } else if (byte >= 0x20 && byte <= 0x3F) {
    keepParameter(byte);
  } else if (cancels(byte)) {
    toGround();
  } else {
    // A control byte or a non-ASCII byte cuts the sequence short: what came
    // so far is dropped and the byte starts afresh.
    if (empty) abandonIntroducer();
    toGround();
    push(byte);
  }
}

bool KeyDecoder::endsRxvtKey() const {
  // rxvt ends a numbered key with '$' for Shift; elsewhere '$' is an
  // intermediate byte, which a report has after two numbers or a marker.
  if (overflow_ || partial_.empty() || !std::all_of(partial_.begin(), partial_.end(), isDigit))
    return false;
  std::array<char, kMaxSequenceBytes + 2> numbered{};
  numbered[0] = '[';
  std::copy(partial_.begin(), partial_.end(), numbered.begin() + 1);
  numbered[partial_.size() + 1] = '~';
  return keys::findKeyRow({numbered.data(), partial_.size() + 2}, {}, false) != nullptr;
}

void KeyDecoder::pushLinuxFKey(std::uint8_t byte) {
  if (byte >= 0x20 && byte <= 0x7E) {
    finishSequence(byte);
  } else if (cancels(byte)) {
    toGround();
  } else {
    toGround();
    push(byte);
  }
}

void KeyDecoder::pushSs3(std::uint8_t byte) {
  if (isFinalByte(byte)) {
    finishSequence(byte);
  } else if (byte >= 0x30 && byte <= 0x3F) {
    keepParameter(byte);
  } else if (cancels(byte)) {
    toGround();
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
  } else if (byte == kBell || (byte == kStringTerminator && !options_.utf8) || cancels(byte)) {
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
  if (byte == '\\' || cancels(byte)) {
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

void KeyDecoder::pushTrailing(std::uint8_t) {
  if (--trailingLeft_ == 0) toGround();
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

void KeyDecoder::finishSequence(std::uint8_t final) {
  std::size_t trailing = 0;
  if (!overflow_) {
    // The whole sequence after its ESC: introducer, parameters, final byte.
    std::array<char, kMaxSequenceBytes + 3> sequence{};
    std::size_t size = 0;
    sequence[size++] = state_ == State::Ss3 ? 'O' : '[';
    if (state_ == State::LinuxFKey) sequence[size++] = '[';
    for (char c : partial_) sequence[size++] = c;
    sequence[size++] = static_cast<char>(final);
    trailing = decodeSequence({sequence.data(), size});
  }
  toGround();
  if (trailing > 0) {
    trailingLeft_ = trailing;
    state_ = State::Trailing;
  }
}

std::size_t KeyDecoder::decodeSequence(std::string_view sequence) {
  if (const keys::ReportRow* report = keys::findReportRow(sequence)) return report->trailingBytes;
  if (decodeCharacterKey(sequence)) return 0;
  const BaseForm form(sequence);
  const keys::KeyRow* row = keys::findKeyRow(sequence, form.base(), options_.puttyCursorKeys);
  if (row == nullptr) return 0;
  if (row->key == keys::Key::Character) {
    if (!alt_) emitCharacter(static_cast<std::uint8_t>(row->character));
  } else if (int code = keys::scanCode(row->key, row->mods | form.mods() | (alt_ ? kAlt : 0))) {
    emitScanCode(code);
  }
  return 0;
}

bool KeyDecoder::decodeCharacterKey(std::string_view sequence) {
  constexpr char32_t kFirstPrivate = 0xE000;  // kitty's keys without a character
  constexpr char32_t kLastPrivate = 0xF8FF;
  const char final = sequence.back();
  if (sequence.size() < 3 || sequence.front() != '[' || (final != '~' && final != 'u'))
    return false;
  const std::optional<Params> params = parseParams(sequence.substr(1, sequence.size() - 2));
  if (!params) return false;
  const bool otherKeys = final == '~' && params->count == 3 && params->at(0) == kOtherKeysNumber;
  const bool csiU = final == 'u' && params->count <= 2;
  if (!otherKeys && !csiU) return false;
  const int codeValue = otherKeys ? params->at(2) : params->at(0);
  const std::optional<unsigned> bits = modifierBits(params->at(1));
  if (codeValue == Params::kDefault || !bits || (*bits & ~(kShift | kAlt | kCtrl)) != 0)
    return true;  // that form, but no key of this keyboard
  char32_t code = static_cast<char32_t>(codeValue);
  const unsigned mods = *bits | (alt_ ? kAlt : 0);
  if ((mods & kCtrl) != 0) {
    const int control = keys::controlByte(code);
    if ((mods & kAlt) == 0 && control >= 0) emitPlainByte(static_cast<std::uint8_t>(control));
  } else if ((mods & kAlt) != 0) {
    if (code < 0x80) {
      if (int scan = keys::altScanCode(static_cast<std::uint8_t>(code))) emitScanCode(scan);
    }
  } else if (code == kTab && (mods & kShift) != 0) {
    emitScanCode(scan::kShiftTab);
  } else if (code < 0x80) {
    // The form names a letter by its code with or without Shift.
    if ((mods & kShift) != 0 && code >= 'a' && code <= 'z') code -= 'a' - 'A';
    emitPlainByte(static_cast<std::uint8_t>(code));
  } else if (code < kFirstPrivate || code > kLastPrivate) {
    emitTypedCharacter(code_page::byteFor(code));
  }
  return true;
}

void KeyDecoder::emitPlainByte(std::uint8_t byte) {
  // A decoded Escape is the Escape key at once, not the start of a sequence.
  if (byte == kEscape) {
    emitCharacter(kEscape);
  } else {
    pushGround(byte);
  }
}

void KeyDecoder::abandonIntroducer() {
  // After ESC ESC the first Escape was a key of its own.
  if (alt_) emitCharacter(kEscape);
  // ESC O is also what Alt-Shift-O sends; ESC [ (Alt-[) has no scan code.
  if (state_ == State::Ss3) emitScanCode(keys::altScanCode('O'));
}

void KeyDecoder::abandonStringIntroducer() {
  if (const keys::StringIntroducer* introducer = keys::findStringIntroducer(stringIntroducer_)) {
    if (introducer->scanCodeAlone != 0) emitScanCode(introducer->scanCodeAlone);
  }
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
  trailingLeft_ = 0;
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

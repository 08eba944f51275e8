// SPDX-License-Identifier: MIT
// Turns the bytes a terminal sends into the key texts of the keyboard:
// one character for a key that produces one, character 0 and a scan code
// for an extended key. Bytes go in one at a time; the decoder reads the time
// from a clock it is given, and an incomplete sequence that has waited
// kEscapeTimeoutMs after its last byte is settled as it stands, which is how
// a lone Escape is told apart from the start of a sequence. Tests give it a
// clock of their own and so need no sleeping.
//
// A sequence runs from its introducer (ESC [ for CSI, ESC O for SS3) to its
// final byte, through every parameter byte (0x30 to 0x3F) and intermediate
// byte (0x20 to 0x2F) between; the whole of it is then looked up, first in
// the table of reports and then in the table of keys (key_sequences.h), and
// a sequence that is neither is dropped whole. rxvt's Shift keys, ESC [ n $,
// end at the '$' when ESC [ n ~ is a key of the table: a report never has
// a '$' right after its one number. xterm's modifyOtherKeys form, ESC [ 27 ;
// m ; code ~, and the form ESC [ code ; m u give the key that the character
// with the modifiers sends as plain bytes: ESC [ 27 ; 5 ; 99 ~ is Ctrl-C,
// byte 3.
//
// What a terminal sends of its own accord or in reply to a query is never a
// key: a control string (OSC ESC ], DCS ESC P, APC ESC _, PM ESC ^ and SOS
// ESC X, each up to BEL or ST, which is ESC \ or, where bytes are not read
// as UTF-8, the byte 9Ch), an X10 mouse report (ESC [ M and three bytes) and
// the CSI reports of the table (mouse, focus, device attributes, modes) are
// consumed whole and yield nothing. CAN (18h) and SUB (1Ah) inside a
// control string or a sequence cut it short and are consumed with it.
//
// A cursor position report, ESC [ row ; column R, is no row of the reports:
// this program never asks for the cursor position, and on row 1 the report
// reads exactly as F3 with a modifier (ESC [ 1 ; 5 R is Ctrl-F3 in xterm).
// Such a sequence is taken as that key; a report on any other row is no key
// and is dropped whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "services/console/scan_codes.h"

namespace subforge {

class KeyDecoder {
 public:
  // How long to wait after the last byte of an incomplete sequence (a lone
  // Escape) before it is taken as the keys typed so far: long enough for
  // the bytes of one key to arrive apart over a slow link.
  static constexpr int kEscapeTimeoutMs = 100;

  // Milliseconds on a clock that never goes back.
  using Clock = std::function<std::int64_t()>;
  // The steady clock of the system.
  static std::int64_t steadyMs();

  // The key text of a typed character that has no place in the code page
  // (the euro sign, an emoji, the glyphs of the control bytes, the reserved
  // character 253): character 0 and 255, outside every scan code of the
  // keyboard. No key choice accepts it and the line editor rings the bell.
  static inline const std::string kNoCodePageKey{'\0', static_cast<char>(scan::kNoCodePage)};

  struct Options {
    // The byte the terminal's Backspace key sends (termios VERASE). Byte 8
    // (Ctrl-H) always gives the Backspace key text (8); byte 127 gives 8
    // too, unless the erase byte is 8, when it is Ctrl-Backspace (127). Any
    // value but 8 counts as 127, the usual setting (VERASE may be disabled).
    unsigned char eraseByte = 127;
    // Input is UTF-8: multi-byte characters become code-page bytes, those
    // without one kNoCodePageKey. Otherwise bytes are taken as they are.
    bool utf8 = true;
    // The terminal is of the PuTTY family (TERM putty...): in its normal
    // cursor-key mode, the one this program leaves it in, ESC O A to D are
    // the arrows with Ctrl, not the plain arrows.
    bool puttyCursorKeys = false;
  };

  KeyDecoder() : KeyDecoder(Options{}) {}
  explicit KeyDecoder(Options options, Clock clock = steadyMs);

  // Feeds one byte from the terminal, received now.
  void push(std::uint8_t byte);
  // Settles what is pending once kEscapeTimeoutMs have passed since its last
  // byte; true when it did.
  bool expire();
  // Milliseconds until expire() would settle what is pending (0 when due),
  // or -1 when nothing is pending.
  int msUntilExpiry() const;
  // Settles whatever is pending at once, as the timeout would (a lone
  // Escape becomes the Escape key); for the end of input.
  void timeout();
  // True while a sequence or a UTF-8 character is incomplete.
  bool pending() const noexcept;

  bool hasKey() const noexcept { return !keys_.empty(); }
  // The oldest decoded key text; the queue must not be empty.
  std::string takeKey();

  // The parameter bytes kept of an incomplete sequence never exceed this;
  // a longer sequence is still consumed whole, but yields nothing.
  static constexpr std::size_t kMaxSequenceBytes = 32;
  // How many bytes of an incomplete sequence are kept (at most kMaxSequenceBytes).
  // Nothing of a control string is kept: a string of any length is consumed
  // up to its terminator in the same memory.
  std::size_t bufferedBytes() const noexcept { return partial_.size(); }

 private:
  enum class State {
    Ground,        // between keys
    Escape,        // after ESC
    EscapeEscape,  // after ESC ESC: Escape, or Alt with a sequence
    Csi,           // after ESC [
    LinuxFKey,     // after ESC [ [
    Ss3,           // after ESC O
    Utf8,          // inside a multi-byte UTF-8 character
    String,        // inside a control string (OSC, DCS, APC, PM, SOS)
    StringEscape,  // after ESC inside a control string: ST, or a new sequence
    Trailing,      // the raw bytes that belong to a report (X10 mouse)
  };

  void pushGround(std::uint8_t byte);
  void pushAfterEscape(std::uint8_t byte);
  void pushAfterEscapeEscape(std::uint8_t byte);
  void pushCsi(std::uint8_t byte);
  void pushLinuxFKey(std::uint8_t byte);
  void pushSs3(std::uint8_t byte);
  void pushUtf8(std::uint8_t byte);
  void pushString(std::uint8_t byte);
  void pushStringEscape(std::uint8_t byte);
  void pushTrailing(std::uint8_t byte);

  void startSequence(State state, bool alt);
  void startUtf8(std::uint8_t lead, bool discard);
  void keepParameter(std::uint8_t byte);
  // A '$' now ends the sequence as rxvt's Shift mark of a numbered key.
  bool endsRxvtKey() const;
  // The sequence is complete with `final`: its key, if any, is emitted and
  // the decoder goes on with the bytes that belong to it, if any.
  void finishSequence(std::uint8_t final);
  // Emits the key of a complete sequence (the bytes after ESC) and returns
  // how many raw bytes still belong to it.
  std::size_t decodeSequence(std::string_view sequence);
  // ESC [ 27 ; m ; code ~ and ESC [ code ; m u: the key of a character with
  // modifiers. False when the sequence has neither form.
  bool decodeCharacterKey(std::string_view sequence);
  // Emits the key that the plain byte `byte` is, as if it had come alone.
  void emitPlainByte(std::uint8_t byte);
  // A sequence introducer that ended before anything followed it: the keys
  // that ESC [ or ESC O stand for on their own.
  void abandonIntroducer();
  // A control string that ended before its first byte: the key its
  // introducer stands for on its own (ESC P is Alt-Shift-P, ESC X
  // Alt-Shift-X; ESC ], ESC _ and ESC ^ have no scan code).
  void abandonStringIntroducer();
  void toGround();

  void emitCharacter(std::uint8_t byte);
  // A character typed as text, by its code-page byte (-1: none).
  void emitTypedCharacter(int codePageByte);
  void emitScanCode(int scanCode);

  Options options_;
  Clock clock_;
  std::int64_t lastByteMs_ = 0;
  State state_ = State::Ground;
  // The parameter and intermediate bytes of a CSI or SS3 sequence, capped
  // at kMaxSequenceBytes.
  std::string partial_;
  bool overflow_ = false;  // parameter bytes were dropped beyond the cap
  bool alt_ = false;       // the sequence came after ESC ESC (Alt held)
  // The UTF-8 character being collected.
  char32_t codePoint_ = 0;
  int continuationsLeft_ = 0;
  std::uint8_t nextLow_ = 0x80;
  std::uint8_t nextHigh_ = 0xBF;
  bool discardCharacter_ = false;  // Alt with a character: consumed, no key
  // The control string being consumed: its introducer and whether any byte
  // of it came yet. Its bytes themselves are not kept.
  std::uint8_t stringIntroducer_ = 0;
  bool stringStarted_ = false;
  std::size_t trailingLeft_ = 0;  // raw bytes of a report still to come
  std::deque<std::string> keys_;
};

}  // namespace subforge

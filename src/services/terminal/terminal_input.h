// SPDX-License-Identifier: MIT
// The input side of the terminal device. On a terminal (in raw mode) the
// bytes typed are decoded into key texts; input that is not a terminal is a
// script whose every byte is one key. SIGINTs come in as Ctrl-Break keys,
// in the order of arrival among the keys.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "services/console/console_device.h"
#include "services/terminal/key_decoder.h"

namespace subforge {

class TerminalInput {
 public:
  // Keys typed ahead are held up to about this many (a sequence being
  // settled may add two). Past it the terminal is not read until the
  // program takes keys: the rest waits in the system's input queue, and
  // whoever types or pipes more waits for room there, so memory stays the
  // same however much is typed and no key is lost. A script is read in
  // blocks of kStreamBlockBytes, each once the one before is taken.
  static constexpr std::size_t kMaxQueuedKeys = 4096;
  static constexpr std::size_t kStreamBlockBytes = 4096;

  // `wakeFd` is read end of the pipe that the signal handlers write to.
  // `clock` times the decoder's wait for the rest of a sequence.
  TerminalInput(int fd, bool terminal, KeyDecoder::Options options, int wakeFd,
                KeyDecoder::Clock clock = KeyDecoder::steadyMs);

  // The next key. With `wait` it waits for one; `afterWake` runs each time
  // a signal or a resize has woken the wait and may throw to end it.
  // Throws the RunEnd of the end of input at the end of the input.
  std::optional<KeyPress> read(bool wait, const std::function<void()>& afterWake);
  // True when a key can be read at once.
  bool keyWaiting();
  // Decoded keys waiting to be read (at most kMaxQueuedKeys + 2).
  std::size_t queuedKeys() const noexcept { return keys_.size(); }
  // Drops decoded keys, a half-read sequence and the terminal's input
  // queue. Input that is not the terminal is a script, not type-ahead: its
  // bytes are kept.
  void discard();

 private:
  // Reads whatever the terminal has sent, without waiting, into keys_ (as
  // much as there is room for).
  void pumpTerminal();
  // One round of it; false when the read found the terminal taken by
  // another job, so that the process must wait for it.
  bool readAvailable();
  void push(const char* bytes, std::size_t count);
  std::optional<KeyPress> readStreamByte(const std::function<void()>& afterWake);
  // Reads more of a script; false at its end (or, without `wait`, when
  // nothing is there yet).
  bool fillStream(bool wait, const std::function<void()>& afterWake);
  // Waits until the input is readable, a signal came, or `timeoutMs` passed
  // (-1: no limit).
  void waitForInput(int timeoutMs);
  bool interruptWaiting() const;
  // Whether the terminal is to be read before a key is taken.
  bool readDue() const;
  // The most bytes one read of the terminal takes.
  static constexpr std::size_t kReadBytes = 256;

  int fd_;
  bool terminal_;
  int wakeFd_;
  KeyDecoder::Options options_;
  KeyDecoder::Clock clock_;
  KeyDecoder decoder_;
  std::deque<KeyPress> keys_;
  int interruptsSeen_ = 0;
  bool ended_ = false;
  std::string stream_;  // bytes of a script not yet taken
  std::size_t streamPos_ = 0;
};

}  // namespace subforge

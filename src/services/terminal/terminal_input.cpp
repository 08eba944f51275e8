// SPDX-License-Identifier: MIT
#include "services/terminal/terminal_input.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "services/failures/run_end.h"
#include "services/terminal/terminal_signals.h"

namespace subforge {

TerminalInput::TerminalInput(int fd, bool terminal, KeyDecoder::Options options, int wakeFd,
                             KeyDecoder::Clock clock)
    : fd_(fd),
      terminal_(terminal),
      wakeFd_(wakeFd),
      options_(options),
      clock_(std::move(clock)),
      decoder_(options_, clock_) {}

void TerminalInput::push(const char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) decoder_.push(static_cast<std::uint8_t>(bytes[i]));
  while (decoder_.hasKey()) keys_.push_back(KeyPress{decoder_.takeKey()});
}

void TerminalInput::pumpTerminal() {
  // Interrupts counted before the bytes are read come after them: the keys
  // typed before the Ctrl-Break are already in the terminal's queue.
  const int interrupts = TerminalSignals::interrupts();
  // Put in the background, the program stops as a job that reads its
  // terminal does, and reads on once it has the terminal again.
  TerminalSignals::stopInBackground(fd_);
  while (!readAvailable()) {
    // No one can give it the terminal back: as good as gone.
    if (!TerminalSignals::stopInBackground(fd_) && TerminalSignals::inBackground(fd_)) {
      ended_ = true;
      break;
    }
  }
  if (ended_) {
    decoder_.timeout();
  } else {
    decoder_.expire();
  }
  push(nullptr, 0);
  for (; interruptsSeen_ < interrupts; ++interruptsSeen_) keys_.push_back(KeyPress{"", true});
}

bool TerminalInput::readAvailable() {
  // Keys that a suspend kept from the shell come before any read now; a
  // suspend while this runs waits until the keys read are in place.
  TerminalSignals::SuspendBlocked suspendWaits;
  char buffer[kReadBytes];
  // Each byte yields at most one key: reading no more bytes than there is
  // room for keys keeps the queue bounded.
  auto room = [this] {
    return std::min(sizeof buffer, kMaxQueuedKeys - std::min(kMaxQueuedKeys, keys_.size()));
  };
  while (std::size_t kept = TerminalSignals::takeKeptInput(buffer, room())) push(buffer, kept);
  // Kept keys left over (no room for them) come before anything read now.
  while (!ended_ && room() > 0) {
    pollfd in{fd_, POLLIN, 0};
    const int ready = poll(&in, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if ((in.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) break;
    const ssize_t n = ::read(fd_, buffer, room());
    if (n > 0) {
      push(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The read was refused because another job has the terminal (SIGTTIN
    // waits here, so the system says EIO): to be tried again in the
    // foreground. The bytes stay for the job that has it.
    if (n < 0 && errno == EIO && TerminalSignals::inBackground(fd_)) return false;
    // Readable without a byte, or an error: the terminal has hung up (a
    // closed window whose SIGHUP was ignored).
    ended_ = true;
  }
  return true;
}

void TerminalInput::waitForInput(int timeoutMs) {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  const int count = wakeFd_ >= 0 ? 2 : 1;
  if (poll(fds, count, timeoutMs) > 0 && count == 2 && (fds[1].revents & POLLIN) != 0) {
    char drain[64];
    while (::read(wakeFd_, drain, sizeof drain) > 0) {
    }
  }
}

std::optional<KeyPress> TerminalInput::read(bool wait, const std::function<void()>& afterWake) {
  if (!terminal_) return readStreamByte(afterWake);
  for (;;) {
    if (readDue()) pumpTerminal();
    if (!keys_.empty()) {
      KeyPress key = std::move(keys_.front());
      keys_.pop_front();
      return key;
    }
    if (ended_) throw RunEnd::inputEnded();
    if (!wait) return std::nullopt;
    // A half-read sequence is settled when its time is up.
    waitForInput(decoder_.msUntilExpiry());
    afterWake();
  }
}

bool TerminalInput::readDue() const {
  // Keys already decoded are taken first; the terminal is read again once
  // there is room for a read's worth of them, so that a paste costs a poll
  // a read and not a poll a key. A Ctrl-Break waiting is taken in at once.
  return keys_.size() + kReadBytes <= kMaxQueuedKeys || interruptWaiting();
}

bool TerminalInput::interruptWaiting() const {
  return interruptsSeen_ < TerminalSignals::interrupts();
}

std::optional<KeyPress> TerminalInput::readStreamByte(const std::function<void()>& afterWake) {
  for (;;) {
    // A SIGINT is the Ctrl-Break key here too; it comes before the bytes
    // that are still to be read.
    if (interruptWaiting()) {
      ++interruptsSeen_;
      return KeyPress{"", true};
    }
    if (streamPos_ < stream_.size()) break;
    if (!fillStream(true, afterWake)) throw RunEnd::inputEnded();
  }
  const char byte = stream_[streamPos_++];
  if (streamPos_ == stream_.size()) {
    stream_.clear();
    streamPos_ = 0;
  }
  return KeyPress{std::string(1, byte)};
}

bool TerminalInput::fillStream(bool wait, const std::function<void()>& afterWake) {
  char buffer[kStreamBlockBytes];
  while (!ended_) {
    pollfd in{fd_, POLLIN, 0};
    const int ready = poll(&in, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        stream_.append(buffer, static_cast<std::size_t>(n));
        return true;
      }
      if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        ended_ = true;
        break;
      }
    }
    // Nothing there yet (a script that does not block says EAGAIN): wait
    // for it without spinning.
    if (!wait) return false;
    waitForInput(-1);
    afterWake();
    if (interruptWaiting()) return true;  // a Ctrl-Break to deliver
  }
  return false;
}

bool TerminalInput::keyWaiting() {
  if (!terminal_) return streamPos_ < stream_.size() || fillStream(false, [] {});
  if (readDue()) pumpTerminal();
  return !keys_.empty();
}

void TerminalInput::discard() {
  if (!terminal_) return;
  keys_.clear();
  decoder_ = KeyDecoder(options_, clock_);
  interruptsSeen_ = TerminalSignals::interrupts();
  {
    TerminalSignals::SuspendBlocked suspendWaits;
    char kept[256];
    while (TerminalSignals::takeKeptInput(kept, sizeof kept) > 0) {
    }
  }
  tcflush(fd_, TCIFLUSH);
}

}  // namespace subforge

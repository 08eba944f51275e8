// SPDX-License-Identifier: MIT
// Feeds terminal input to TerminalInput through a pipe, in bursts whose
// sizes and repeats the input chooses, taking keys now and then, and checks
// the keyboard queue: it never holds more than its bound, however much
// waits in the pipe, and every key comes out, in order, the same keys as a
// decoder fed the same bytes in one go. The clock stands still, so that no
// half-read sequence is settled early by the time a slow run takes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "services/failures/run_end.h"
#include "services/terminal/key_decoder.h"
#include "services/terminal/terminal_input.h"

namespace {

using subforge::KeyDecoder;
using subforge::TerminalInput;

void check(bool condition) {
  if (!condition) std::abort();
}

std::int64_t stoppedClock() {
  return 0;
}

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
  }
};

// Drives one TerminalInput and keeps what went in and came out.
class Run {
 public:
  Run(const Pipe& pipe, KeyDecoder::Options options)
      : pipe_(pipe), input_(pipe.read, true, options, -1, stoppedClock) {}

  // Writes what the pipe takes of the bytes still waiting.
  void writeSome() {
    while (written_ < waiting_.size()) {
      const ssize_t n =
          ::write(pipe_.write, waiting_.data() + written_, waiting_.size() - written_);
      if (n <= 0) {
        check(n < 0 && (errno == EAGAIN || errno == EINTR));
        return;
      }
      written_ += static_cast<std::size_t>(n);
    }
  }
  void add(const std::uint8_t* bytes, std::size_t count) {
    waiting_.append(reinterpret_cast<const char*>(bytes), count);
  }
  bool allWritten() const { return written_ == waiting_.size(); }
  const std::string& bytes() const { return waiting_; }

  // Takes up to `count` keys without waiting; false at the end of input.
  bool take(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      std::optional<subforge::KeyPress> key;
      try {
        key = input_.read(false, [] {});
      } catch (const subforge::RunEnd&) {
        return false;
      }
      checkBound();
      if (!key) return true;
      check(!key->ctrlBreak);
      keys_.push_back(key->text);
    }
    return true;
  }
  void look() {
    input_.keyWaiting();
    checkBound();
  }
  const std::vector<std::string>& keys() const { return keys_; }

 private:
  void checkBound() const { check(input_.queuedKeys() <= TerminalInput::kMaxQueuedKeys + 2); }

  const Pipe& pipe_;
  TerminalInput input_;
  std::string waiting_;
  std::size_t written_ = 0;
  std::vector<std::string> keys_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the decoder's options. Then bursts: a byte whose
  // low six bits plus one give how often the burst is repeated, a length
  // byte, that many bytes, and a byte that says how many keys are taken
  // afterwards (times 64: enough to let the queue fill up and drain).
  KeyDecoder::Options options;
  options.utf8 = (data[0] & 0x01) == 0;
  options.eraseByte = (data[0] & 0x02) ? 8 : 127;
  options.puttyCursorKeys = (data[0] & 0x04) != 0;
  Pipe pipe;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return 0;
  pipe.read = fds[0];
  pipe.write = fds[1];
  fcntl(pipe.write, F_SETFL, fcntl(pipe.write, F_GETFL) | O_NONBLOCK);

  Run run(pipe, options);
  std::size_t at = 1;
  while (at + 1 < size) {
    const std::size_t repeats = (data[at] & 0x3F) + 1u;
    const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
    const std::uint8_t* burst = data + at + 2;
    at += 2 + length;
    const std::size_t takes = at < size ? data[at++] * std::size_t{64} : 0;
    for (std::size_t r = 0; r < repeats; ++r) run.add(burst, length);
    run.writeSome();
    run.look();
    check(run.take(takes));
  }
  // The rest: taken until all is written, then to the end of input.
  while (!run.allWritten()) {
    run.writeSome();
    check(run.take(TerminalInput::kMaxQueuedKeys));
  }
  close(pipe.write);
  pipe.write = -1;
  while (run.take(TerminalInput::kMaxQueuedKeys)) {
  }

  // The same bytes through one decoder, settled at the end as the input
  // settles them at the end of input.
  KeyDecoder reference(options, stoppedClock);
  std::vector<std::string> expected;
  for (char byte : run.bytes()) {
    reference.push(static_cast<std::uint8_t>(byte));
    while (reference.hasKey()) expected.push_back(reference.takeKey());
  }
  reference.timeout();
  while (reference.hasKey()) expected.push_back(reference.takeKey());
  check(run.keys() == expected);
  return 0;
}

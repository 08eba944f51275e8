// SPDX-License-Identifier: MIT
// bench_pty_run: runs a command on a pseudo-terminal of 80 columns by 25 rows,
// types scripted keys into it, counts the bytes the command writes to the
// terminal and prints one line of measurements (see measured_child.h) with
// tty_bytes=N added.
//
//   bench_pty_run [--keys TEXT] [--on TEXT KEYS]... [--rows N] [--columns N]
//                 [--transcript FILE] [--timeout SECONDS] -- COMMAND...
//
// --keys types its keys at once (type-ahead). Each --on waits until the text
// has appeared on the terminal, then types its keys; the --on pairs are taken
// in the order given. Text is matched in the terminal output with control
// sequences left out, so a cursor move between two cells does not hide it;
// a text without blanks is the safe choice, since a screen that is redrawn
// by its changed cells only may skip a blank that was already there.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "measured_child.h"

namespace {

struct KeysOnText {
  std::string text;
  std::string keys;
};

// Follows the terminal output with control sequences (ESC [ ... final,
// ESC ] ... BEL or ESC \, other ESC pairs) and control characters removed,
// and reports when the next awaited text has appeared.
class TextWatcher {
 public:
  explicit TextWatcher(std::deque<KeysOnText> pending) : pending_(std::move(pending)) {}

  // Takes more output; returns the keys to type now (empty when none).
  std::string take(const char* bytes, std::size_t count) {
    std::string keys;
    for (std::size_t i = 0; i < count; ++i) {
      if (!visible(static_cast<unsigned char>(bytes[i]))) continue;
      seen_ += bytes[i];
      if (pending_.empty()) continue;
      const std::string& awaited = pending_.front().text;
      if (seen_.size() >= awaited.size() &&
          seen_.compare(seen_.size() - awaited.size(), awaited.size(), awaited) == 0) {
        keys += pending_.front().keys;
        pending_.pop_front();
        seen_.clear();
      } else if (seen_.size() > 4096) {
        seen_.erase(0, seen_.size() - 1024);
      }
    }
    return keys;
  }

  std::size_t unmatched() const { return pending_.size(); }

 private:
  enum class State { kText, kEscape, kControlSequence, kOperatingSystemCommand, kOscEscape };

  bool visible(unsigned char c) {
    switch (state_) {
      case State::kText:
        if (c == 0x1b) {
          state_ = State::kEscape;
          return false;
        }
        return c >= 0x20 && c != 0x7f;
      case State::kEscape:
        state_ = c == '['   ? State::kControlSequence
                 : c == ']' ? State::kOperatingSystemCommand
                            : State::kText;
        return false;
      case State::kControlSequence:
        if (c >= 0x40 && c <= 0x7e) state_ = State::kText;
        return false;
      case State::kOperatingSystemCommand:
        if (c == 0x07) state_ = State::kText;
        if (c == 0x1b) state_ = State::kOscEscape;
        return false;
      case State::kOscEscape:
        state_ = State::kText;
        return false;
    }
    return false;
  }

  std::deque<KeysOnText> pending_;
  std::string seen_;
  State state_ = State::kText;
};

int positiveNumber(const std::string& text) {
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value <= 0 || value > 1000) {
    std::fprintf(stderr, "not a terminal size: %s\n", text.c_str());
    std::exit(2);
  }
  return static_cast<int>(value);
}

bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bench::RunnerArguments arguments = bench::parseRunnerArguments(
      argc, argv,
      "[--keys TEXT] [--on TEXT KEYS]... [--rows N] [--columns N] [--transcript FILE] "
      "[--timeout SECONDS] -- COMMAND...",
      {"--on"});
  std::string typeAhead;
  std::deque<KeysOnText> keysOnText;
  struct winsize size = {};
  size.ws_row = 25;
  size.ws_col = 80;
  std::string transcriptPath;
  std::int64_t timeoutNs = bench::secondsToNs("600");
  for (const auto& [option, value] : arguments.options) {
    if (option == "--keys") {
      typeAhead += value;
    } else if (option == "--on") {
      std::size_t split = value.find('\0');
      keysOnText.push_back({value.substr(0, split), value.substr(split + 1)});
    } else if (option == "--rows") {
      size.ws_row = static_cast<unsigned short>(positiveNumber(value));
    } else if (option == "--columns") {
      size.ws_col = static_cast<unsigned short>(positiveNumber(value));
    } else if (option == "--transcript") {
      transcriptPath = value;
    } else if (option == "--timeout") {
      timeoutNs = bench::secondsToNs(value);
    } else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }

  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("pseudo-terminal");
    return 126;
  }
  const char* slaveName = ptsname(master);
  int slave = slaveName ? open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (slave < 0 || ioctl(slave, TIOCSWINSZ, &size) != 0) {
    std::perror("pseudo-terminal slave");
    return 126;
  }
  FILE* transcript = nullptr;
  if (!transcriptPath.empty() && !(transcript = std::fopen(transcriptPath.c_str(), "wb"))) {
    std::perror(transcriptPath.c_str());
    return 126;
  }

  bench::MeasuredChild child(arguments.command, [&] {
    // A session of its own with the pseudo-terminal as controlling terminal,
    // as a login shell would give it.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
  });
  close(slave);

  TextWatcher watcher(std::move(keysOnText));
  if (!typeAhead.empty() && !writeAll(master, typeAhead)) std::perror("type keys");
  std::uint64_t terminalBytes = 0;
  static char buffer[1 << 16];
  for (;;) {
    std::int64_t left = child.remainingNs(timeoutNs);
    if (left == 0) break;
    struct pollfd ready = {master, POLLIN, 0};
    int timeoutMs = static_cast<int>(left / 1'000'000) + 1;
    int polled = poll(&ready, 1, timeoutMs);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) continue;
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // EIO: every descriptor of the slave side is closed, the command has ended.
    if (n <= 0) break;
    terminalBytes += static_cast<std::uint64_t>(n);
    if (transcript) std::fwrite(buffer, 1, static_cast<std::size_t>(n), transcript);
    std::string keys = watcher.take(buffer, static_cast<std::size_t>(n));
    if (!keys.empty() && !writeAll(master, keys)) std::perror("type keys");
  }
  bench::Measurement measurement = child.wait(timeoutNs);
  if (transcript) std::fclose(transcript);
  close(master);
  bench::printMeasurement(measurement, "tty_bytes=" + std::to_string(terminalBytes) +
                                           " unmatched=" + std::to_string(watcher.unmatched()));
  return bench::runnerStatus(measurement);
}

// SPDX-License-Identifier: MIT
// What the tests of the terminal device share: a watchdog that ends a wait
// that would hang, a signal sent from outside after a delay, the device on
// a pseudo-terminal and the device on a script and a file.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "services/terminal/code_page.h"
#include "services/terminal/terminal_device.h"
#include "support/pseudo_terminal.h"

namespace subforge {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::sameAttributes;

[[maybe_unused]] auto utf8Glyph = [](unsigned char byte) { return code_page::glyphUtf8(byte); };

// A key wait that never ends would hang the test run: after a few seconds
// the watchdog sends SIGTERM, which makes the device's wait throw
// the RunEnd of the signal (or ends the test program when no device is active).
// Like the program's own helper thread, the watchdog takes no signal, so
// that a signal which a test blocks on its main thread goes to the thread
// the test meant, which the test joins before it ends. The constructor
// returns once the thread waits, so that a test that forks never does so
// while the new thread is still starting: a child copies the locks of the
// thread library and the sanitizer runtime held at that moment, held for
// good.
class Watchdog {
 public:
  Watchdog()
      : thread_([this] {
          sigset_t all;
          sigfillset(&all);
          pthread_sigmask(SIG_BLOCK, &all, nullptr);
          std::unique_lock<std::mutex> lock(mutex_);
          waiting_ = true;
          done_.notify_one();
          if (!done_.wait_for(lock, std::chrono::seconds(10), [this] { return finished_; })) {
            kill(getpid(), SIGTERM);
          }
        }) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return waiting_; });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool waiting_ = false;
  bool finished_ = false;
  std::thread thread_;
};

// A pseudo-terminal: the device gets the slave side, the test types on and
// reads the screen from the master side.
class TerminalDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SUBFORGE_SKIP_WITHOUT_PTY();
    pty_ = std::make_unique<testing::PseudoTerminal>();
    master_ = pty_->master();
    slave_ = pty_->slave();
    original_ = pty_->original();
  }

  void TearDown() override {
    device_.reset();
    pty_.reset();
  }

  TerminalDevice& device(TerminalDevice::Options options = {}) {
    device_ = std::make_unique<TerminalDevice>(slave_, slave_, options);
    return *device_;
  }

  void setSize(int rows, int columns) { pty_->setSize(rows, columns); }

  void type(const std::string& bytes) { ASSERT_TRUE(pty_->type(bytes)); }

  // Waits until the device has a key (the pty hands typed bytes over a
  // moment later), at most one second.
  bool waitForKey(TerminalDevice& dev) {
    const auto deadline = steady_clock::now() + milliseconds(1000);
    while (!dev.keyWaiting()) {
      if (steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
  }

  // Waits until `count` typed bytes wait in the terminal's input queue, not
  // yet read by the device, at most one second.
  bool waitForQueuedBytes(int count) {
    const auto deadline = steady_clock::now() + milliseconds(1000);
    int queued = 0;
    while (ioctl(slave_, FIONREAD, &queued) == 0 && queued < count) {
      if (steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(milliseconds(1));
    }
    return queued >= count;
  }

  // Everything the device has sent to the terminal so far, waiting up to
  // `quietMs` for bytes still on their way.
  std::string drainScreen(int quietMs = 30) { return pty_->drain(quietMs); }

  std::unique_ptr<testing::PseudoTerminal> pty_;
  int master_ = -1;  // pty_'s sides
  int slave_ = -1;
  termios original_{};
  std::unique_ptr<TerminalDevice> device_;
  Watchdog watchdog_;
};

// Waits for a change of the child's state (WUNTRACED: also a stop), at most
// `limit`; the child is killed when it does not come.
[[maybe_unused]] bool waitForChild(pid_t child, int options, int& status,
                                   milliseconds limit = milliseconds(5000)) {
  const auto deadline = steady_clock::now() + limit;
  while (waitpid(child, &status, options | WNOHANG) == 0) {
    if (steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

// Sends `sig` to the process from another thread after `delay`, as a
// signal from outside comes: the thread itself never takes it, and the
// main thread may or may not be the one that does.
class DelayedSignal {
 public:
  DelayedSignal(int sig, milliseconds delay)
      : thread_([this, sig, delay] {
          sigset_t only;
          sigemptyset(&only);
          sigaddset(&only, sig);
          pthread_sigmask(SIG_BLOCK, &only, nullptr);
          std::this_thread::sleep_for(delay);
          sentAt_ = steady_clock::now();
          sent_ = true;
          kill(getpid(), sig);
        }) {}
  ~DelayedSignal() { thread_.join(); }
  // How long ago the signal was sent.
  milliseconds sinceSent() const {
    return std::chrono::duration_cast<milliseconds>(steady_clock::now() - sentAt_.load());
  }
  bool sent() const { return sent_; }

 private:
  std::atomic<steady_clock::time_point> sentAt_{};
  std::atomic<bool> sent_{false};
  std::thread thread_;
};

// Input and output that are not the terminal: a script on a pipe, output
// to a file.
class TerminalDeviceStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    input_ = fds[0];
    script_ = fds[1];
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    output_ = dup(fileno(file));
    std::fclose(file);
  }
  void TearDown() override {
    device_.reset();
    close(input_);
    if (script_ >= 0) close(script_);
    close(output_);
  }

  TerminalDevice& device() {
    device_ = std::make_unique<TerminalDevice>(input_, output_, TerminalDevice::Options{});
    return *device_;
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(write(script_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void endScript() {
    close(script_);
    script_ = -1;
  }
  std::string written() {
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    off_t offset = 0;
    while ((n = pread(output_, buffer, sizeof buffer, offset)) > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
      offset += n;
    }
    return bytes;
  }

  int input_ = -1;
  int script_ = -1;
  int output_ = -1;
  std::unique_ptr<TerminalDevice> device_;
  Watchdog watchdog_;
};

}  // namespace
}  // namespace subforge

// SPDX-License-Identifier: MIT
// Output that is not the terminal: gathered and written whole, in order,
// through interruptions, and given up on at a stop or when the reader has
// gone.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "services/base/write_fully.h"
#include "services/terminal/terminal_device.h"
#include "support/raised_failure.h"
#include "terminal_device_fixture.h"

namespace subforge {
namespace {

// Drives a TerminalDevice whose output is a file or a pipe and checks what arrives at the other
// end. Text given to writeStream gathers in the device and goes out at a key read, a bell, a
// restore or once enough has gathered. The pipe tests add a helper thread or a signal, so that
// writes are interrupted, blocked or left without a reader. A stop then surfaces as a RunEnd
// thrown out of writeStream, and restore still has to return after it.
TEST_F(TerminalDeviceStreamTest, StreamIsFlushedBeforeKeyReadsAtTheBellAndWhenLarge) {
  TerminalDevice& dev = device();
  dev.writeStream("Prompt: ");
  EXPECT_EQ(written(), "") << "gathered, not yet written";
  send("y");
  dev.readKey(true);
  EXPECT_EQ(written(), "Prompt: ");

  dev.bell();
  EXPECT_EQ(written(), "Prompt: \a");

  const std::string block(1000, 'z');
  // Stops one block short of the bound: if that were 4096, four blocks (4000 bytes) would stay
  // gathered and the fifth would push them out.
  for (std::size_t total = 0; total + block.size() < TerminalDevice::kStreamFlushBytes;
       total += block.size()) {
    dev.writeStream(block);
  }
  // Still the eight bytes of the prompt and the bell.
  EXPECT_EQ(written().size(), 9u);
  dev.writeStream(block);
  EXPECT_GE(written().size(), TerminalDevice::kStreamFlushBytes);

  dev.writeStream("tail");
  dev.restore();
  const std::string all = written();
  EXPECT_EQ(all.substr(all.size() - 4), "tail");
  EXPECT_EQ(all.find('\x1b'), std::string::npos) << "no terminal sequences in a stream";
}

// Output to a pipe: interrupted writes go on where they stopped, a stop
// ends a write that the reader does not take, and a reader that has gone
// is a stop by SIGPIPE.
class TerminalDevicePipeOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    readEnd_ = fds[0];
    writeEnd_ = fds[1];
    input_ = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(input_, 0);
  }
  void TearDown() override {
    // The device goes first, while the descriptors it writes to are still open.
    device_.reset();
    if (readEnd_ >= 0) close(readEnd_);
    close(writeEnd_);
    close(input_);
  }
  TerminalDevice& device() {
    device_ = std::make_unique<TerminalDevice>(input_, writeEnd_, TerminalDevice::Options{});
    return *device_;
  }

  int readEnd_ = -1;
  int writeEnd_ = -1;
  int input_ = -1;
  std::unique_ptr<TerminalDevice> device_;
  // Lives until after TearDown, so a hang while the device is destroyed is ended too.
  Watchdog watchdog_;
};

TEST_F(TerminalDevicePipeOutputTest, InterruptedWritesArriveWholeAndInOrder) {
  TerminalDevice& dev = device();
  std::string expected;
  // Running numbers, so that a lost, repeated or swapped piece changes the text.
  for (int i = 0; expected.size() < 4 * TerminalDevice::kStreamFlushBytes; ++i)
    expected += std::to_string(i) + ",";
  std::string received;
  std::thread reader([&] {
    char buffer[1024];
    ssize_t n;
    while ((n = read(readEnd_, buffer, sizeof buffer)) > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // The nudge that a stop brings interrupts the writes without a stop.
  std::atomic<bool> writing{true};
  // Taken here because inside the nudger's lambda it would name the nudger itself.
  const pthread_t writer = pthread_self();
  std::thread nudger([&] {
    while (writing) {
      pthread_kill(writer, SIGURG);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  for (std::size_t at = 0; at < expected.size(); at += 1000)
    dev.writeStream(std::string_view(expected).substr(at, 1000));
  // Sends the gathered rest while the nudges still come.
  dev.restore();
  writing = false;
  nudger.join();
  // The reader's loop ends only when the write end is closed, so this must precede its join.
  close(writeEnd_);
  // TearDown closes writeEnd_ unconditionally and needs a descriptor to close.
  writeEnd_ = ::open("/dev/null", O_WRONLY);
  reader.join();
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
}

TEST_F(TerminalDevicePipeOutputTest, StopEndsAWriteThatTheReaderDoesNotTake) {
  TerminalDevice& dev = device();
  const std::string block(1000, 'x');
  bool stopped = false;
  DelayedSignal term(SIGTERM, milliseconds(200));
  try {
    // Nobody reads, so the pipe fills and a write blocks; the count only bounds the loop.
    for (int i = 0; i < 1'000'000; ++i) dev.writeStream(block);
  } catch (const RunEnd& stop) {
    EXPECT_EQ(stop.how, Ending::Signal);
    stopped = stop.number == SIGTERM;
  }
  EXPECT_TRUE(stopped);
  EXPECT_LT(term.sinceSent(), milliseconds(1000));
  const auto start = steady_clock::now();
  dev.restore();
  EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
}

TEST_F(TerminalDevicePipeOutputTest, ReaderGoneIsAStopBySigpipe) {
  TerminalDevice& dev = device();
  close(readEnd_);
  // Keeps TearDown from closing the same number twice.
  readEnd_ = -1;
  dev.writeStream("Stand-By");
  dev.bell();  // flushes
  // The failed flush does not throw from bell; the stop stays pending until the next writeStream
  // raises it.
  EXPECT_EQ(TerminalDevice::pendingSignal(), SIGPIPE);
  EXPECT_EQ(testing::endingOf([&] { dev.writeStream("more"); }), Ending::Signal);
  dev.restore();
}

}  // namespace
}  // namespace subforge

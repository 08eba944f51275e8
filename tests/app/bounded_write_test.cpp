// SPDX-License-Identifier: MIT
#include "app/bounded_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace subforge {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A pipe of the test's own, both ends closed when it goes.
struct Pipe {
  Pipe() { EXPECT_EQ(pipe(ends), 0); }
  ~Pipe() {
    close(ends[0]);
    close(ends[1]);
  }
  // Fills the pipe to the brim, leaving its write end blocking as a
  // shell's pipe is.
  void fill() const {
    const int flags = fcntl(ends[1], F_GETFL);
    fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'x');
    while (write(ends[1], block.data(), block.size()) > 0) {
    }
    while (write(ends[1], "x", 1) > 0) {
    }
    fcntl(ends[1], F_SETFL, flags);
  }
  int ends[2] = {-1, -1};
};

TEST(BoundedWrite, APipeWithRoomTakesTheLineWhole) {
  Pipe pipe;
  EXPECT_TRUE(writeBefore(pipe.ends[1], "subforge: out of memory\n",
                          steady_clock::now() + milliseconds(1000)));
  char read[64] = {};
  EXPECT_EQ(::read(pipe.ends[0], read, sizeof read), 24);
  EXPECT_EQ(std::string(read), "subforge: out of memory\n");
}

// Nobody reads the full pipe: the write gives up at the deadline instead of
// blocking, and writes nothing of the line.
TEST(BoundedWrite, AFullPipeThatNobodyReadsIsGivenUpAtTheDeadline) {
  Pipe pipe;
  pipe.fill();
  EXPECT_FALSE(writeBefore(pipe.ends[1], "subforge: out of memory\n",
                           steady_clock::now() + milliseconds(50)));
  // A deadline already past is given up at once.
  EXPECT_FALSE(writeBefore(pipe.ends[1], "x", steady_clock::now() - milliseconds(1)));
}

TEST(BoundedWrite, ADescriptorThatIsNotOpenIsGivenUp) {
  int closed[2];
  ASSERT_EQ(pipe(closed), 0);
  close(closed[0]);
  close(closed[1]);
  EXPECT_FALSE(writeBefore(closed[1], "x", steady_clock::now() + milliseconds(1000)));
}

}  // namespace
}  // namespace subforge

// SPDX-License-Identifier: MIT
// bench_floor_write_point: the write-point floor. Per record, the bare floor's
// open, write and close, plus what finding the write point of a text file
// costs: the file's size (lseek to the end, the cheapest call that tells it),
// one read of at most its last 128 bytes (pread), in which the first
// end-of-file mark 1Ah, if any, is the write point, and the write at that
// point (pwrite). The open takes the flags that subforge's open of a state
// file takes (O_NONBLOCK, O_NOFOLLOW), so both make the same calls. See
// floor_run.h.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "floor_run.h"

namespace {

constexpr off_t kTailBytes = 128;
constexpr char kEndOfFileMark = 0x1a;

void appendLine(const char* name, std::string_view line) {
  int fd = open(name, O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) bench::fail("open", name);
  const off_t size = lseek(fd, 0, SEEK_END);
  if (size < 0) bench::fail("lseek", name);
  off_t writePoint = size;
  if (size > 0) {
    char tail[kTailBytes];
    off_t from = std::max<off_t>(0, size - kTailBytes);
    ssize_t n = pread(fd, tail, static_cast<std::size_t>(size - from), from);
    if (n < 0) bench::fail("pread", name);
    const void* mark = std::memchr(tail, kEndOfFileMark, static_cast<std::size_t>(n));
    if (mark) writePoint = from + (static_cast<const char*>(mark) - tail);
  }
  if (pwrite(fd, line.data(), line.size(), writePoint) != static_cast<ssize_t>(line.size())) {
    bench::fail("pwrite", name);
  }
  if (close(fd) != 0) bench::fail("close", name);
}

}  // namespace

int main(int argc, char** argv) {
  return bench::runFloor(argc, argv, appendLine);
}

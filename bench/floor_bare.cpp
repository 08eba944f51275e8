// SPDX-License-Identifier: MIT
// bench_floor_bare: the bare floor. Per record, what no appending program can
// do without: open the state file for appending (created when missing), one
// write of the cut line, close. See floor_run.h.
#include <fcntl.h>
#include <unistd.h>

#include "floor_run.h"

namespace {

void appendLine(const char* name, std::string_view line) {
  int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) bench::fail("open", name);
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    bench::fail("write", name);
  }
  if (close(fd) != 0) bench::fail("close", name);
}

}  // namespace

int main(int argc, char** argv) {
  return bench::runFloor(argc, argv, appendLine);
}

// SPDX-License-Identifier: MIT
#include "services/terminal/job_control.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "services/base/file_descriptor.h"
#include "services/terminal/signal_safe_output.h"

namespace subforge::job_control {

namespace {

// How far up the line of parents the search goes.
constexpr int kMostParents = 64;

// The parent of process `pid` as /proc tells it, or 0.
pid_t parentOf(pid_t pid) {
  char path[32] = "/proc/";
  std::size_t length = std::strlen(path);
  signal_safe::appendNumber(path, length, sizeof path - 6, static_cast<int>(pid));
  signal_safe::appendText(path, length, sizeof path - 1, "/stat");
  path[length] = '\0';
  const FileDescriptor file(::open(path, O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return 0;
  char stat[512];
  const ssize_t n = read(file.get(), stat, sizeof stat - 1);
  if (n <= 0) return 0;
  stat[n] = '\0';
  // "pid (name) state ppid ...": the name may hold anything, up to the last ')'.
  const char* end = std::strrchr(stat, ')');
  if (end == nullptr || end[1] == '\0' || end[2] == '\0') return 0;
  return static_cast<pid_t>(std::strtol(end + 3, nullptr, 10));
}

}  // namespace

bool groupOrphaned() {
  pid_t parent = getppid();
  for (int depth = 0; depth < kMostParents && parent > 1; ++depth) {
    if (getpgid(parent) != getpgrp()) return getsid(parent) != getsid(0);
    parent = parentOf(parent);
  }
  return true;
}

}  // namespace subforge::job_control

// SPDX-License-Identifier: MIT
#include "support/standard_error_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace subforge::testing {

StandardErrorCapture::StandardErrorCapture() {
  // Text still buffered belongs to the earlier standard error, so it goes out before descriptor 2
  // is moved.
  std::fflush(stderr);
  char name[] = "/tmp/subforge-stderr-XXXXXX";
  file_ = mkstemp(name);
  if (file_ < 0) throw std::runtime_error("cannot make a file for standard error");
  // The name goes at once; the open descriptors keep the file alive until they are closed.
  unlink(name);
  saved_ = dup(STDERR_FILENO);
  dup2(file_, STDERR_FILENO);
}

StandardErrorCapture::~StandardErrorCapture() {
  std::fflush(stderr);
  dup2(saved_, STDERR_FILENO);
  close(saved_);
  close(file_);
}

std::string StandardErrorCapture::text() const {
  std::fflush(stderr);
  std::string text;
  char buffer[4096];
  for (off_t offset = 0;;) {
    // Descriptor 2 is a duplicate of this one and shares its file offset. pread leaves that offset
    // alone, so later output still goes to the end.
    const ssize_t got = pread(file_, buffer, sizeof buffer, offset);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
  return text;
}

}  // namespace subforge::testing

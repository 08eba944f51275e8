// SPDX-License-Identifier: MIT
// The one owner of an open file descriptor: it closes the descriptor when it
// goes, so that no path out of a function, a thrown failure included, leaks
// one. A descriptor opened through the file-system seam is closed through it
// (tests count and fail those calls); one of the terminal's own, such as a
// wake pipe, is closed with close(2).
#pragma once

#include <utility>

namespace subforge {

// What closes a descriptor: the file-system seam implements it.
class DescriptorCloser {
 public:
  // 0, or -errno; the descriptor is released even when it reports an error.
  virtual int close(int fd) = 0;

 protected:
  ~DescriptorCloser() = default;
};

class FileDescriptor {
 public:
  FileDescriptor() noexcept = default;
  // Owns `fd` (none when negative), closed with close(2).
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  // Owns `fd`, closed by `closer`.
  FileDescriptor(int fd, DescriptorCloser& closer) noexcept : fd_(fd), closer_(&closer) {}
  ~FileDescriptor() { close(); }

  FileDescriptor(FileDescriptor&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), closer_(other.closer_) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
      closer_ = other.closer_;
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const noexcept { return fd_; }
  // Gives the descriptor up without closing it.
  int release() noexcept { return std::exchange(fd_, -1); }
  bool valid() const noexcept { return fd_ >= 0; }

  // Closes the descriptor now: 0, or -errno of the close (a descriptor that
  // was written may report a failed write there). Nothing is owned after.
  int close() noexcept;

 private:
  int fd_ = -1;
  DescriptorCloser* closer_ = nullptr;
};

}  // namespace subforge

// SPDX-License-Identifier: MIT
// The one seam through which the program reaches the file system. Each call
// is the POSIX call of the same name and returns its result, or the negated
// errno when the call fails; none throws. TextFile turns those errno values
// into numbered failures; tests put a fault-injecting wrapper in between.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "services/base/file_descriptor.h"

namespace subforge {

// The permissions that the program creates a file with; the umask decides
// the rest.
inline constexpr mode_t kNewFileMode = 0666;

class FileSystem : public DescriptorCloser {
 public:
  virtual ~FileSystem() = default;

  // A file descriptor, or -errno. With O_NOFOLLOW and a path that has a
  // directory part, the real file system follows no link on the way either
  // where the kernel can tell it to (-ELOOP when one is met).
  virtual int open(const std::string& path, int flags, mode_t mode) = 0;
  // Bytes read (0 at the end of the file), or -errno.
  virtual ssize_t read(int fd, void* buffer, std::size_t count) = 0;
  virtual ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset) = 0;
  // Bytes written (possibly fewer than `count`), or -errno.
  virtual ssize_t pwrite(int fd, const void* buffer, std::size_t count, off_t offset) = 0;
  // The new offset, or -errno. lseek(fd, 0, SEEK_END) is the cheapest way
  // to learn a file's size.
  virtual off_t lseek(int fd, off_t offset, int whence) = 0;
  // 0, or -errno.
  virtual int fstat(int fd, struct stat& status) = 0;
  virtual int ftruncate(int fd, off_t length) = 0;
  // The file's data (fdatasync) or the whole file, a directory included
  // (fsync), on the disk: 0, or -errno.
  virtual int fdatasync(int fd) = 0;
  virtual int fsync(int fd) = 0;
  // The descriptor is released even when the call reports an error.
  int close(int fd) override = 0;
  // 0, or -errno (-EWOULDBLOCK when LOCK_NB finds the lock taken).
  virtual int flock(int fd, int operation) = 0;
  // 0 with the content of the link in `target`, or -errno. With an empty
  // `path`, `dirfd` is a descriptor of the link itself (O_PATH | O_NOFOLLOW).
  virtual int readlinkat(int dirfd, const std::string& path, std::string& target) = 0;
  // 0, or -errno.
  virtual int rename(const std::string& from, const std::string& to) = 0;
  virtual int unlink(const std::string& path) = 0;
  // 0 with the names of the entries of the directory `path` (without "."
  // and ".."), or -errno.
  virtual int readDirectory(const std::string& path, std::vector<std::string>& names) = 0;
  // 0 with the absolute path of the current directory in `path`, or -errno
  // (-ENOENT when the current directory has been removed).
  virtual int currentDirectory(std::string& path) = 0;
};

// The real file system. Calls interrupted by a signal are repeated, except
// close, which releases the descriptor even when interrupted, and any call
// once a stop signal is pending (-EINTR; reads are then refused at once).
class PosixFileSystem : public FileSystem {
 public:
  int open(const std::string& path, int flags, mode_t mode) override;
  ssize_t read(int fd, void* buffer, std::size_t count) override;
  ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset) override;
  ssize_t pwrite(int fd, const void* buffer, std::size_t count, off_t offset) override;
  off_t lseek(int fd, off_t offset, int whence) override;
  int fstat(int fd, struct stat& status) override;
  int ftruncate(int fd, off_t length) override;
  int fdatasync(int fd) override;
  int fsync(int fd) override;
  int close(int fd) override;
  int flock(int fd, int operation) override;
  int readlinkat(int dirfd, const std::string& path, std::string& target) override;
  int rename(const std::string& from, const std::string& to) override;
  int unlink(const std::string& path) override;
  int readDirectory(const std::string& path, std::vector<std::string>& names) override;
  int currentDirectory(std::string& path) override;
};

// The file system the program runs on.
PosixFileSystem& systemFileSystem();

}  // namespace subforge

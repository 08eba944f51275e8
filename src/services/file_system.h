// The one seam through which the program reaches the file system. Each call
// is the POSIX call of the same name and returns its result, or the negated
// errno when the call fails; none throws. TextFile turns those errno values
// into numbered failures; tests put a fault-injecting wrapper in between.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace subforge {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // A file descriptor, or -errno.
  virtual int open(const std::string& path, int flags, mode_t mode) = 0;
  // Bytes read (0 at the end of the file), or -errno.
  virtual ssize_t read(int fd, void* buffer, std::size_t count) = 0;
  virtual ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset) = 0;
  // Bytes written (possibly fewer than `count`), or -errno.
  virtual ssize_t pwrite(int fd, const void* buffer, std::size_t count, off_t offset) = 0;
  // 0, or -errno.
  virtual int fstat(int fd, struct stat& status) = 0;
  virtual int ftruncate(int fd, off_t length) = 0;
  // The descriptor is released even when the call reports an error.
  virtual int close(int fd) = 0;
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
  int fstat(int fd, struct stat& status) override;
  int ftruncate(int fd, off_t length) override;
  int close(int fd) override;
  int currentDirectory(std::string& path) override;
};

// The file system the program runs on.
PosixFileSystem& systemFileSystem();

}  // namespace subforge

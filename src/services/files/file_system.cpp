// SPDX-License-Identifier: MIT
#include "services/files/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "services/base/stop_request.h"

namespace subforge {
namespace {

// Repeats `call` while it is interrupted by a signal; returns its result or
// -errno. A call interrupted while a stop signal is pending is not repeated
// (-EINTR): a blocked open or read of a pipe ends with the stop.
template <typename Call>
auto retried(Call call) -> decltype(call()) {
  for (;;) {
    auto result = call();
    if (result >= 0) return result;
    if (errno != EINTR || StopRequest::pending()) return -errno;
  }
}

// Opens `path` following no link anywhere on its way (openat2 with
// RESOLVE_NO_SYMLINKS): -ELOOP when one is met. -ENOSYS where the kernel, or
// an emulator or sandbox in between, does not have the call.
int openFollowingNoLink(const char* path, int flags, mode_t mode) {
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
  static std::atomic<bool> missing{false};
  if (missing.load(std::memory_order_relaxed)) return -ENOSYS;
  open_how how{};
  // open() adds O_LARGEFILE itself on a 32-bit system; the raw call does not,
  // and refuses it beside O_PATH.
  how.flags = static_cast<unsigned>((flags & O_PATH) != 0 ? flags : flags | O_LARGEFILE);
  // The call refuses a mode that nothing is created with.
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const int fd = retried(
      [&] { return static_cast<int>(syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how)); });
  if (fd == -ENOSYS) missing.store(true, std::memory_order_relaxed);
  return fd;
#else
  (void)path, (void)flags, (void)mode;
  return -ENOSYS;
#endif
}

}  // namespace

// A path with a directory part opened with O_NOFOLLOW follows no link on
// the way either, where the system can tell: a directory that the caller
// has checked and that is replaced by a link before the open is then not
// followed (ELOOP). Elsewhere such an open resolves the directories as
// open() does.
int PosixFileSystem::open(const std::string& path, int flags, mode_t mode) {
  // The names of the current directory that every record opens are short:
  // looked through in place, not by a call.
  if ((flags & O_NOFOLLOW) != 0 && std::find(path.begin(), path.end(), '/') != path.end()) {
    if (const int fd = openFollowingNoLink(path.c_str(), flags | O_CLOEXEC, mode); fd != -ENOSYS)
      return fd;
  }
  return retried([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
}

// Reads are refused once a stop is pending, so that a long read (a station
// list of millions of NUL bytes) ends with it; writes go on, so that what
// the end sequence flushes stays whole.
ssize_t PosixFileSystem::read(int fd, void* buffer, std::size_t count) {
  if (StopRequest::pending()) return -EINTR;
  return retried([&] { return ::read(fd, buffer, count); });
}

ssize_t PosixFileSystem::pread(int fd, void* buffer, std::size_t count, off_t offset) {
  if (StopRequest::pending()) return -EINTR;
  return retried([&] { return ::pread(fd, buffer, count, offset); });
}

ssize_t PosixFileSystem::pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
  return retried([&] { return ::pwrite(fd, buffer, count, offset); });
}

off_t PosixFileSystem::lseek(int fd, off_t offset, int whence) {
  return retried([&] { return ::lseek(fd, offset, whence); });
}

int PosixFileSystem::fstat(int fd, struct stat& status) {
  return retried([&] { return ::fstat(fd, &status); });
}

int PosixFileSystem::ftruncate(int fd, off_t length) {
  return retried([&] { return ::ftruncate(fd, length); });
}

int PosixFileSystem::fdatasync(int fd) {
  return retried([&] { return ::fdatasync(fd); });
}

int PosixFileSystem::fsync(int fd) {
  return retried([&] { return ::fsync(fd); });
}

int PosixFileSystem::close(int fd) {
  // On Linux the descriptor is gone even when close is interrupted, so
  // repeating it could close a descriptor opened meanwhile.
  if (::close(fd) == 0 || errno == EINTR) return 0;
  return -errno;
}

int PosixFileSystem::flock(int fd, int operation) {
  return retried([&] { return ::flock(fd, operation); });
}

int PosixFileSystem::readlinkat(int dirfd, const std::string& path, std::string& target) {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t got =
        retried([&] { return ::readlinkat(dirfd, path.c_str(), buffer.data(), buffer.size()); });
    if (got < 0) return static_cast<int>(got);
    // A content that fills the buffer may have been cut: try a larger one.
    if (static_cast<std::size_t>(got) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(got));
      target = std::move(buffer);
      return 0;
    }
    buffer.resize(buffer.size() * 2);
  }
}

int PosixFileSystem::rename(const std::string& from, const std::string& to) {
  return retried([&] { return ::rename(from.c_str(), to.c_str()); });
}

int PosixFileSystem::unlink(const std::string& path) {
  return retried([&] { return ::unlink(path.c_str()); });
}

int PosixFileSystem::readDirectory(const std::string& path, std::vector<std::string>& names) {
  std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(path.c_str()), ::closedir);
  if (!directory) return -errno;
  names.clear();
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(directory.get());
    if (entry == nullptr) return errno == 0 ? 0 : -errno;
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  }
}

int PosixFileSystem::currentDirectory(std::string& path) {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(buffer.find('\0'));
      path = std::move(buffer);
      return 0;
    }
    if (errno != ERANGE) return -errno;
    buffer.resize(buffer.size() * 2);
  }
}

PosixFileSystem& systemFileSystem() {
  static PosixFileSystem fileSystem;
  return fileSystem;
}

}  // namespace subforge

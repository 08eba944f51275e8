#include "services/file_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "services/terminal_signals.h"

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
    if (errno != EINTR || TerminalSignals::stopPending()) return -errno;
  }
}

}  // namespace

int PosixFileSystem::open(const std::string& path, int flags, mode_t mode) {
  return retried([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
}

// Reads are refused once a stop is pending, so that a long read (a station
// list of millions of NUL bytes) ends with it; writes go on, so that what
// the end sequence flushes stays whole.
ssize_t PosixFileSystem::read(int fd, void* buffer, std::size_t count) {
  if (TerminalSignals::stopPending()) return -EINTR;
  return retried([&] { return ::read(fd, buffer, count); });
}

ssize_t PosixFileSystem::pread(int fd, void* buffer, std::size_t count, off_t offset) {
  if (TerminalSignals::stopPending()) return -EINTR;
  return retried([&] { return ::pread(fd, buffer, count, offset); });
}

ssize_t PosixFileSystem::pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
  return retried([&] { return ::pwrite(fd, buffer, count, offset); });
}

int PosixFileSystem::fstat(int fd, struct stat& status) {
  return retried([&] { return ::fstat(fd, &status); });
}

int PosixFileSystem::ftruncate(int fd, off_t length) {
  return retried([&] { return ::ftruncate(fd, length); });
}

int PosixFileSystem::close(int fd) {
  // On Linux the descriptor is gone even when close is interrupted, so
  // repeating it could close a descriptor opened meanwhile.
  if (::close(fd) == 0 || errno == EINTR) return 0;
  return -errno;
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

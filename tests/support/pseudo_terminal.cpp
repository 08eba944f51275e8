// SPDX-License-Identifier: MIT
#include "support/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace subforge::testing {

namespace {

// Opens a pair into `master` and `slave`; the reason when it fails.
std::optional<std::string> openPair(int& master, int& slave, std::string& slaveName) {
  // Close-on-exec keeps both ends out of programs the test starts; a child that needs the slave
  // opens it by name.
  master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return std::string("posix_openpt: ") + std::strerror(errno);
  if (grantpt(master) != 0 || unlockpt(master) != 0) {
    // Saved first, because close may overwrite errno before the message is built.
    const int error = errno;
    close(master);
    master = -1;
    return std::string("grantpt: ") + std::strerror(error);
  }
  // ptsname returns storage that a later call may overwrite, so the name is copied at once.
  slaveName = ptsname(master);
  slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    const int error = errno;
    close(master);
    master = -1;
    return slaveName + ": " + std::strerror(error);
  }
  return std::nullopt;
}

}  // namespace

const std::optional<std::string>& PseudoTerminal::unavailable() {
  // A static local runs the trial once per process; later calls return the same answer without
  // opening anything.
  static const std::optional<std::string> reason = [] {
    int master = -1;
    int slave = -1;
    std::string name;
    std::optional<std::string> why = openPair(master, slave, name);
    if (!why) {
      close(slave);
      close(master);
    }
    return why;
  }();
  return reason;
}

PseudoTerminal::PseudoTerminal(int rows, int columns) {
  // The destructor does not run when a constructor throws, so this relies on openPair having
  // closed the master itself.
  if (std::optional<std::string> why = openPair(master_, slave_, slaveName_))
    throw std::runtime_error("no pseudo-terminal: " + *why);
  setSize(rows, columns);
  tcgetattr(slave_, &original_);
}

PseudoTerminal::~PseudoTerminal() {
  if (slave_ >= 0) close(slave_);
  closeMaster();
}

// Setting -1 makes a second call, or the destructor after an explicit hang-up, harmless: the
// number might by then belong to another file.
void PseudoTerminal::closeMaster() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

void PseudoTerminal::setSize(int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(master_, TIOCSWINSZ, &size);
}

// Makes a single write without retrying, so after false a leading part of the bytes may already
// have been typed.
bool PseudoTerminal::type(std::string_view bytes) {
  return write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// The quiet time starts anew after each read: with 30 ms and output every 20 ms, draining goes on
// until a gap of 30 ms. After closeMaster, poll ignores the negative descriptor and the result is
// empty.
std::string PseudoTerminal::drain(int quietMs) {
  std::string bytes;
  char buffer[4096];
  pollfd in{master_, POLLIN, 0};
  while (poll(&in, 1, quietMs) > 0) {
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// Compared field by field, because memcmp would also compare padding bytes, whose values mean
// nothing.
bool sameAttributes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

}  // namespace subforge::testing

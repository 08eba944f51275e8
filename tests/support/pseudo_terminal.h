// SPDX-License-Identifier: MIT
// A pseudo-terminal for tests: the master side, where the test types and
// reads what was drawn, and the slave side, which the code under test gets
// as its terminal. Opened without becoming anyone's controlling terminal.
//
// Where none can be opened (a chroot without devpts, a container without
// /dev/pts) every test that needs one is skipped with the reason, found
// once per test program:
//
//   SUBFORGE_SKIP_WITHOUT_PTY();
//   PseudoTerminal pty;
//   pty.type("a");
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <optional>
#include <string>
#include <string_view>

namespace subforge::testing {

class PseudoTerminal {
 public:
  // Why no pseudo-terminal can be opened here, or nothing when one can.
  static const std::optional<std::string>& unavailable();

  // A pair of `rows` by `columns`; throws when none can be opened.
  explicit PseudoTerminal(int rows = 25, int columns = 80);
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int master() const { return master_; }
  int slave() const { return slave_; }
  // The slave's path (/dev/pts/N), for a child that opens it for itself.
  const std::string& slaveName() const { return slaveName_; }
  // The settings the slave had when it was opened.
  const termios& original() const { return original_; }

  // Closes the master side: the terminal hangs up.
  void closeMaster();
  void setSize(int rows, int columns);
  // Types `bytes` on the master side; false if not all were taken.
  bool type(std::string_view bytes);
  // Everything sent to the terminal so far, waiting up to `quietMs` for
  // bytes still on their way.
  std::string drain(int quietMs = 30);

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slaveName_;
  termios original_{};
};

// Whether two terminal settings are the same in every field that matters.
bool sameAttributes(const termios& a, const termios& b);

}  // namespace subforge::testing

// Skips the calling test (or its SetUp) when no pseudo-terminal can be
// opened, with the reason.
#define SUBFORGE_SKIP_WITHOUT_PTY()                                              \
  do {                                                                           \
    if (const auto& reason = ::subforge::testing::PseudoTerminal::unavailable()) \
      GTEST_SKIP() << "no pseudo-terminal: " << *reason;                         \
  } while (false)

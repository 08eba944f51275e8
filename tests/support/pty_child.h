// SPDX-License-Identifier: MIT
// Runs the program as a child process on a pseudo-terminal of its own
// (80 columns by 25 rows, its controlling terminal, TERM=xterm-256color in
// a UTF-8 locale), for whole-program tests that need a terminal but not the
// picture of tmux: typing much faster than tmux can, and limits such as
// RLIMIT_AS that must not bind the test itself. The test types into the
// terminal and reads back everything the program sent, raw. A test that
// makes one first skips where no pseudo-terminal can be opened.
//
//   SUBFORGE_SKIP_WITHOUT_PTY();
//   PtyChild child(SUBFORGE_BINARY, {work});
//   ASSERT_TRUE(child.waitForOutput("Your Choice"));
//   child.type("2Y");
//   std::optional<ChildExit> exit = child.wait(std::chrono::seconds(10));
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/child_process.h"
#include "support/pseudo_terminal.h"

namespace subforge::testing {

struct PtyOptions {
  std::filesystem::path workDir;              // the child's current directory
  std::optional<rlim_t> addressSpaceLimit{};  // RLIMIT_AS of the child, in bytes
  // RLIMIT_NPROC of the child; a test run as root runs the child as user
  // nobody, whom the limit binds.
  std::optional<rlim_t> processLimit{};
};

class PtyChild {
 public:
  PtyChild(const std::string& program, const PtyOptions& options);
  // A child still running is killed and reaped.
  ~PtyChild();
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  pid_t pid() const { return pid_; }
  // Types `bytes` into the terminal, taking what the program sends
  // meanwhile; false if not all of it was taken within `limit`.
  bool type(std::string_view bytes, std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Takes what the program sends until `text` is among it, at most `limit`.
  bool waitForOutput(std::string_view text,
                     std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The terminal's settings now, and as they were when it was opened.
  termios settings() const;
  const termios& originalSettings() const { return pty_->original(); }
  // Everything the program sent so far (what went beyond 16 MB is dropped
  // from the front).
  const std::string& output() const { return output_; }
  // Waits until the child ends or `limit` has passed (nothing then),
  // taking what it sends meanwhile.
  std::optional<ChildExit> wait(std::chrono::milliseconds limit);
  // The child's peak resident set size so far (VmHWM), in kB; -1 if it
  // cannot be read.
  long peakResidentKb() const;

 private:
  // Takes what the program has sent, waiting at most `waitMs` for it.
  void take(int waitMs);
  // The child has ended (it is not reaped by this).
  bool ended() const;

  std::unique_ptr<PseudoTerminal> pty_;
  int master_ = -1;  // pty_'s
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string output_;
};

}  // namespace subforge::testing

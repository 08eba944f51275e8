// SPDX-License-Identifier: MIT
// Runs a program on a real terminal: a detached tmux session of exactly 80
// columns by 25 rows (or another size the test asks for) on a tmux server of
// its own. The test types keys into
// the pane, reads the screen and the cursor back, and learns the program's
// exit status and the terminal settings (`stty -a`) of the pane before and
// after the run.
//
// The pane runs a small shell script:
//
//   stty -a > before; (wait for the go-ahead); subforge; echo $? > status;
//   stty -a > after; sleep
//
// so that the screen stays as the program left it after it has ended, and
// keys can be typed before the program starts (type-ahead). The script's
// own files lie in a control directory beside the program's directory,
// which holds only what the program reads and writes.
//
// startShell() runs an interactive shell with job control in the pane
// instead, for tests that type the shell's own commands (fg, stty).
//
//   TmuxSession session(SUBFORGE_BINARY, work, control);
//   session.start();                         // the program runs
//   ASSERT_TRUE(session.waitForText(20, 35, "Your Choice"));
//   session.type("1");
//   session.press("Enter");
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace subforge::testing {

// Runs a command (no shell) and returns its exit status and what it wrote
// to standard output and standard error.
struct CommandResult {
  int status = -1;
  std::string output;
};
CommandResult runCommand(const std::vector<std::string>& argv);

// The screen of the pane: 25 rows of 80 columns, row 1 first. Columns are
// counted in bytes, which is right for the program's own texts (ASCII).
struct PaneScreen {
  std::vector<std::string> rows;

  // A blank screen of 25 rows of 80 columns, to put the expected texts on.
  static PaneScreen blankScreen();
  // Puts `text` at `row`, `column` (both from 1).
  PaneScreen& put(int row, int column, std::string_view text);

  // The text of `length` cells from row `row`, column `column` (both from 1).
  std::string at(int row, int column, std::size_t length) const;
  // The row without its trailing blanks.
  std::string trimmedRow(int row) const;
  bool blank() const;
  bool operator==(const PaneScreen&) const = default;
  // Whether this pane shows `expected` at its top left and nothing else:
  // on a smaller pane the rows and columns that do not fit must be blank
  // in `expected`, on a larger one the rest of the pane blank.
  bool shows(const PaneScreen& expected) const;
  // The screen for an assertion message.
  std::string dump() const;
};

struct PaneCursor {
  int x = -1;  // tmux counts from 0: column 10 is x 9
  int y = -1;  // row 13 is y 12
  bool visible = false;
};

class TmuxSession {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  static constexpr std::chrono::milliseconds kWait{10000};

  // Whether a tmux program can be run at all.
  static bool available();
  // Why no session can be started here (no pseudo-terminal for its pane,
  // no tmux), or nothing when one can.
  static std::optional<std::string> unavailable();

  // `workDir` becomes the program's current directory; `controlDir` holds
  // the script, the tmux socket and what the script records. The pane has
  // `rows` rows of `columns` columns.
  TmuxSession(std::string program, std::filesystem::path workDir, std::filesystem::path controlDir,
              int rows = kRows, int columns = kColumns);
  // Kills the tmux server with everything running in it.
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Creates the session. With `hold` the program starts only at release(),
  // so that keys typed before are type-ahead; without it, it starts now.
  // The pane's output is recorded from the start (see bells()).
  void start(bool hold = false);
  void release();
  // Creates the session with an interactive shell (bash, job control on,
  // prompt "$ ") in the program's directory; the test types its commands.
  void startShell();
  // Resizes the pane, as a user drags the window's corner.
  void resize(int rows, int columns);
  int rows() const { return rows_; }
  int columns() const { return columns_; }

  // Types text as it is, byte for byte.
  void type(std::string_view text);
  // Presses keys by tmux's names: "Enter" (character 13), "Left", "Home",
  // "IC" (Ins), "DC" (Del), "C-Left", "C-c", "F1", ...
  void press(std::string_view key);

  PaneScreen screen() const;
  PaneCursor cursor() const;
  // How many bell characters the program has sent to the terminal so far.
  int bells() const;
  // Everything sent to the pane so far (by the program, and by the shell
  // when startShell() runs one), byte for byte.
  std::string paneOutput() const;

  // Polls until the predicate holds for the screen, for at most `limit`.
  bool waitForScreen(const std::function<bool(const PaneScreen&)>& done,
                     std::chrono::milliseconds limit = kWait) const;
  // Polls until `text` stands at `row`, `column`.
  bool waitForText(int row, int column, std::string_view text,
                   std::chrono::milliseconds limit = kWait) const;
  // Polls until the program has sent at least `count` bells.
  bool waitForBells(int count, std::chrono::milliseconds limit = kWait) const;

  // The program's process id, once it has started; -1 if it did not start
  // within the wait limit.
  pid_t programPid() const;
  // The program's exit status as the shell reports it (128 + n for a
  // process ended by signal n), once it has ended within `limit`.
  std::optional<int> waitForExit(std::chrono::milliseconds limit = kWait) const;
  // Presses `key` once a second until the program ends, for the waits
  // that discard keys typed too early.
  std::optional<int> pressUntilExit(std::string_view key, std::chrono::milliseconds limit = kWait);
  // `stty -a` of the pane's terminal before the program started and after
  // it ended (empty until then).
  std::string sttyBefore() const;
  std::string sttyAfter() const;

 private:
  std::vector<std::string> tmux(std::vector<std::string> arguments) const;
  CommandResult tmuxResult(std::vector<std::string> arguments) const;
  std::filesystem::path control(std::string_view name) const { return controlDir_ / name; }

  void create(const std::string& command);

  std::string program_;
  int rows_;
  int columns_;
  std::filesystem::path workDir_;
  std::filesystem::path controlDir_;
  std::string socket_;
  bool started_ = false;
};

}  // namespace subforge::testing

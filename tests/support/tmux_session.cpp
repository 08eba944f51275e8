// SPDX-License-Identifier: MIT
#include "support/tmux_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/pseudo_terminal.h"
#include "support/run_files.h"

namespace subforge::testing {

namespace {

// The pause between two tries of pollUntil(). Some conditions run a tmux process on each try, as
// waitForScreen() does.
constexpr std::chrono::milliseconds kPoll{20};

// The text in single quotes for the shell.
std::string shellQuoted(const std::string& text) {
  // A single quote cannot stand inside single quotes, so each one closes the text, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// The condition is tested before the deadline, so it gets at least one try even with a limit of
// zero, and one more after the last sleep.
bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace

// The status stays -1 when the pipe or the fork fails and is also -1 when a signal ended the
// command; 127 comes back when the program could not be executed.
CommandResult runCommand(const std::vector<std::string>& argv) {
  CommandResult result;
  int out[2];
  // Close-on-exec removes the pipe's own descriptors from the command; the copies that dup2 makes
  // on 1 and 2 do not inherit the flag and stay open.
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // A test run from inside tmux must still reach its own server only.
    unsetenv("TMUX");
    execvp(args[0], args.data());
    // _exit skips the exit handlers and the flushing of stdio buffers that the child copied from
    // the test process.
    _exit(127);
  }
  // While the parent held this write end open, read() would never report the end of the output.
  close(out[1]);
  char buffer[4096];
  // The output is drained before waitpid: a command that fills the pipe would block, and waiting
  // for it first would never return.
  for (;;) {
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

PaneScreen PaneScreen::blankScreen() {
  PaneScreen screen;
  // Always the default size, whatever size the session has; shows() evens out the difference.
  screen.rows.assign(TmuxSession::kRows, std::string(TmuxSession::kColumns, ' '));
  return screen;
}

// Overwrites as many bytes as `text` has, then cuts the row back to 80: five bytes at column 78
// would reach 82, so the last two are lost. A row outside the screen throws.
PaneScreen& PaneScreen::put(int row, int column, std::string_view text) {
  std::string& line = rows.at(static_cast<std::size_t>(row - 1));
  line.replace(static_cast<std::size_t>(column - 1), text.size(), text);
  line.resize(TmuxSession::kColumns, ' ');
  return *this;
}

// A place outside the pane gives the empty text, and one near the right edge gives fewer than
// `length` bytes.
std::string PaneScreen::at(int row, int column, std::size_t length) const {
  if (row < 1 || row > static_cast<int>(rows.size())) return {};
  const std::string& text = rows[row - 1];
  std::size_t from = static_cast<std::size_t>(column - 1);
  return from < text.size() ? text.substr(from, length) : std::string();
}

std::string PaneScreen::trimmedRow(int row) const {
  std::string text = at(row, 1, std::string::npos);
  // On a blank row the search returns npos, and npos + 1 wraps to 0, so the whole row is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

bool PaneScreen::blank() const {
  return std::all_of(rows.begin(), rows.end(), [](const std::string& row) {
    return row.find_first_not_of(' ') == std::string::npos;
  });
}

bool PaneScreen::shows(const PaneScreen& expected) const {
  const std::size_t height = std::max(rows.size(), expected.rows.size());
  for (std::size_t r = 0; r < height; ++r) {
    std::string shown = r < rows.size() ? rows[r] : std::string();
    std::string wanted = r < expected.rows.size() ? expected.rows[r] : std::string();
    if (r >= rows.size()) shown = std::string(wanted.size(), ' ');  // not on the pane
    const std::size_t width = std::max(shown.size(), wanted.size());
    // With a 60-column pane and 80 expected columns, 1 to 60 are compared and 61 to 80 must be
    // blank in `expected`. With a 100-column pane, `wanted` is padded to 100, so the pane's
    // columns 81 to 100 must be blank.
    const std::size_t paneWidth = r < rows.size() ? rows[r].size() : width;
    shown.resize(width, ' ');
    wanted.resize(width, ' ');
    // What lies beyond the pane's last column must be blank.
    if (wanted.find_first_not_of(' ', paneWidth) != std::string::npos) return false;
    if (shown.compare(0, paneWidth, wanted, 0, paneWidth) != 0) return false;
  }
  return true;
}

std::string PaneScreen::dump() const {
  std::ostringstream out;
  out << "screen:\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out << (i + 1 < 10 ? " " : "") << (i + 1) << "|" << rows[i] << "|\n";
  }
  return out.str();
}

bool TmuxSession::available() {
  return runCommand({"tmux", "-V"}).status == 0;
}

std::optional<std::string> TmuxSession::unavailable() {
  if (const auto& reason = PseudoTerminal::unavailable()) return "no pseudo-terminal: " + *reason;
  if (!available()) return "tmux is not installed";
  return std::nullopt;
}

// socket_ is built from the member controlDir_, as the parameter has been moved from by then. This
// needs controlDir_ to be declared before socket_.
TmuxSession::TmuxSession(std::string program, std::filesystem::path workDir,
                         std::filesystem::path controlDir, int rows, int columns)
    : program_(std::move(program)),
      rows_(rows),
      columns_(columns),
      workDir_(std::move(workDir)),
      controlDir_(std::move(controlDir)),
      socket_((controlDir_ / "tmux.sock").string()) {}

TmuxSession::~TmuxSession() {
  if (started_) runCommand({"tmux", "-S", socket_, "kill-server"});
}

void TmuxSession::create(const std::string& command) {
  // The server reads this before it creates the session, so the pane has
  // all its rows from the start (no status line).
  writeFile(control("tmux.conf"), "set -g status off\nset -g default-size " +
                                      std::to_string(columns_) + "x" + std::to_string(rows_) +
                                      "\nset -g history-limit 100\n");
  // The server, and with it every pane, runs in C.UTF-8, which every Debian
  // has: under a locale that is not installed, the shells of the panes
  // would print warnings onto the screens that the tests read.
  std::vector<std::string> argv{"env", "LANG=C.UTF-8"};
  // Each pair goes in right after "env", because its options must come before LANG=C.UTF-8 and the
  // command. LC_ALL and the LC_ variables would otherwise override LANG.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LC_COLLATE", "LC_NUMERIC",
                           "LC_TIME", "LC_MONETARY", "LANGUAGE"})
    argv.insert(argv.begin() + 1, {"-u", name});
  argv.insert(argv.end(), {"tmux", "-S", socket_, "-f", control("tmux.conf").string(),
                           "new-session", "-d", "-s", "e2e", "-x", std::to_string(columns_), "-y",
                           std::to_string(rows_), "-c", workDir_.string(), command});
  CommandResult created = runCommand(argv);
  // Set even when the command failed, so the destructor runs kill-server in either case.
  started_ = true;
  if (created.status != 0) return;
  // From here on tmux appends the pane's output to pane.out, which paneOutput() and bells() read.
  // tmux hands the command to a shell, hence the quoting.
  tmux({"pipe-pane", "-o", "-t", "e2e", "cat >> " + shellQuoted(control("pane.out").string())});
}

void TmuxSession::startShell() {
  // The shell's own start files stay out; its prompt is a known text.
  writeFile(control("shellrc"), "PS1='$ '\nset -m\n");
  create("env TERM=xterm-256color LANG=C.UTF-8 bash --noprofile --rcfile " +
         shellQuoted(control("shellrc").string()) + " -i");
}

void TmuxSession::resize(int rows, int columns) {
  tmux({"resize-window", "-t", "e2e", "-x", std::to_string(columns), "-y", std::to_string(rows)});
  // screen() pads its capture to these sizes, so they must follow the window.
  rows_ = rows;
  columns_ = columns;
}

// The files in the control directory are the handshake: the script writes `before`, waits for
// `go`, and the inner sh records its process id, which exec then keeps. `pid` and `status` are
// written under another name and renamed, so a poll never reads half a number. `status` comes
// after `after`, so sttyAfter() is complete once waitForExit() has a value. The trap runs a no-op
// instead of ignoring SIGINT, since an ignored signal would stay ignored in the program.
void TmuxSession::start(bool hold) {
  // The pane's script. Its own process group is the program's, so it must
  // outlive the SIGINT that a Ctrl-C gives the group while the terminal is
  // in its normal mode. Should the test die without killing the server,
  // the watcher in the background kills it, with the program in it.
  std::string script = R"(cd @WORK@ || exit 1
ulimit -c 0
export TERM=xterm-256color LANG=C.UTF-8
unset LC_ALL LC_CTYPE
trap : INT
(while kill -0 @TEST@ 2>/dev/null; do sleep 1; done; tmux -S @SOCKET@ kill-server) \
  </dev/null >/dev/null 2>&1 &
stty -a > @CONTROL@/before
while [ ! -e @CONTROL@/go ]; do sleep 0.01; done
sh -c 'echo $$ > "$1/pid.new" && mv "$1/pid.new" "$1/pid" && exec ${2:+"$2"} "$0"' \
  @PROGRAM@ @CONTROL@ @LAUNCHER@
echo $? > @CONTROL@/status.new
stty -a > @CONTROL@/after
mv @CONTROL@/status.new @CONTROL@/status
exec sleep 86400
)";
  const std::pair<std::string, std::string> values[] = {
      {"@WORK@", shellQuoted(workDir_.string())},
      {"@CONTROL@", shellQuoted(controlDir_.string())},
      {"@PROGRAM@", shellQuoted(program_)},
      {"@SOCKET@", shellQuoted(socket_)},
      {"@TEST@", std::to_string(getpid())},
      // In a cross build the program runs under emulation, through the
      // launcher; otherwise this is empty.
      {"@LAUNCHER@", shellQuoted(SUBFORGE_TARGET_LAUNCHER)},
  };
  // The search resumes behind the inserted value, so a value that contains its own placeholder
  // does not loop forever.
  for (const auto& [name, value] : values)
    for (std::size_t at = script.find(name); at != std::string::npos;
         at = script.find(name, at + value.size()))
      script.replace(at, name.size(), value);
  writeFile(control("run.sh"), script);
  // Written before the session exists, so the script's waiting loop ends at its first test.
  if (!hold) writeFile(control("go"), "");
  create("sh " + shellQuoted(control("run.sh").string()));
  // The shell has taken the terminal's settings once `before` is written.
  pollUntil([&] { return !readFile(control("before")).empty(); }, kWait);
}

void TmuxSession::release() {
  writeFile(control("go"), "");
}

void TmuxSession::type(std::string_view text) {
  // With -l tmux takes the text literally; without it the text "Enter" would press the Enter key,
  // as press() does.
  tmux({"send-keys", "-t", "e2e", "-l", std::string(text)});
}

void TmuxSession::press(std::string_view key) {
  tmux({"send-keys", "-t", "e2e", std::string(key)});
}

PaneScreen TmuxSession::screen() const {
  PaneScreen screen;
  // -N keeps the trailing spaces of each row, which tmux would otherwise trim.
  std::vector<std::string> lines = tmux({"capture-pane", "-p", "-N", "-t", "e2e"});
  // Forces exactly rows_ rows; a capture without output thus yields a blank screen.
  lines.resize(static_cast<std::size_t>(rows_));
  for (std::string& line : lines) {
    if (line.size() < static_cast<std::size_t>(columns_)) line.resize(columns_, ' ');
    screen.rows.push_back(line);
  }
  return screen;
}

PaneCursor TmuxSession::cursor() const {
  PaneCursor cursor;
  std::vector<std::string> lines =
      tmux({"display-message", "-p", "-t", "e2e", "#{cursor_x} #{cursor_y} #{cursor_flag}"});
  // Without any output the cursor keeps its defaults: -1, -1 and not visible.
  if (lines.empty()) return cursor;
  std::istringstream in(lines[0]);
  int flag = 0;
  in >> cursor.x >> cursor.y >> flag;
  cursor.visible = flag != 0;
  return cursor;
}

std::string TmuxSession::paneOutput() const {
  return readFile(control("pane.out"));
}

int TmuxSession::bells() const {
  std::string out = readFile(control("pane.out"));
  // Counts over the whole recording, so the number only grows. To wait for one more bell, pass
  // waitForBells() the present count plus one.
  return static_cast<int>(std::count(out.begin(), out.end(), '\a'));
}

bool TmuxSession::waitForScreen(const std::function<bool(const PaneScreen&)>& done,
                                std::chrono::milliseconds limit) const {
  return pollUntil([&] { return done(screen()); }, limit);
}

bool TmuxSession::waitForText(int row, int column, std::string_view text,
                              std::chrono::milliseconds limit) const {
  // Near the right edge at() returns a shorter text, which cannot equal `text`, so the wait runs
  // to its limit.
  return waitForScreen([&](const PaneScreen& s) { return s.at(row, column, text.size()) == text; },
                       limit);
}

bool TmuxSession::waitForBells(int count, std::chrono::milliseconds limit) const {
  return pollUntil([&] { return bells() >= count; }, limit);
}

pid_t TmuxSession::programPid() const {
  pid_t pid = -1;
  pollUntil(
      [&] {
        std::string text = readFile(control("pid"));
        // Empty text means that the script has not put the file in place yet.
        if (text.empty()) return false;
        pid = static_cast<pid_t>(std::stol(text));
        return true;
      },
      kWait);
  return pid;
}

std::optional<int> TmuxSession::waitForExit(std::chrono::milliseconds limit) const {
  std::optional<int> status;
  pollUntil(
      [&] {
        std::string text = readFile(control("status"));
        if (text.empty()) return false;
        status = std::stoi(text);
        return true;
      },
      limit);
  return status;
}

// Presses at least once, then gives the program up to a second to end before the next press. The
// deadline is checked only between rounds, so the last round can run past `limit`.
std::optional<int> TmuxSession::pressUntilExit(std::string_view key,
                                               std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    press(key);
    if (std::optional<int> status = waitForExit(std::chrono::milliseconds(1000))) return status;
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

std::string TmuxSession::sttyBefore() const {
  return readFile(control("before"));
}
std::string TmuxSession::sttyAfter() const {
  return readFile(control("after"));
}

CommandResult TmuxSession::tmuxResult(std::vector<std::string> arguments) const {
  arguments.insert(arguments.begin(), {"tmux", "-S", socket_});
  return runCommand(arguments);
}

// Splits the output at line ends; the final newline adds no empty line. The exit status is
// dropped, and an error message from tmux comes back as lines like any other output.
std::vector<std::string> TmuxSession::tmux(std::vector<std::string> arguments) const {
  CommandResult result = tmuxResult(std::move(arguments));
  std::vector<std::string> lines;
  std::istringstream in(result.output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace subforge::testing

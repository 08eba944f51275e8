// SPDX-License-Identifier: MIT
// Signals that end the program (SIGTERM, SIGHUP, SIGQUIT) end it by that
// signal, in the middle of a long distribution, in the middle of an entry
// and at "Hit any key to return to system", on a terminal and without one:
// the terminal is given back (settings as before, cursor shown at the start
// of the bottom row) and every state file holds whole records only, those
// of the first records of the list. A pending stop ends every wait within
// a second: a long read, a read of a pipe that gives nothing, output that
// nobody reads. A closed standard input and a terminal that hangs up while
// SIGHUP is ignored are the end of input.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <thread>

#include "support/child_process.h"
#include "support/pseudo_terminal.h"
#include "support/terminal_fixture.h"

namespace subforge::testing {
namespace {

// A list long enough that its distribution takes seconds: short records
// that go in turn to files with a known head and to two codes outside the
// routing table.
std::string longStationList(std::size_t count) {
  static const char* const kCodes[] = {"AL", "CA", "V4", "XE", "ZZ", "QQ"};
  std::string list;
  list.reserve(count * 12);
  char record[32];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(record, sizeof record, "%sQX%06zu\r\n", kCodes[i % 6], i);
    list += record;
  }
  return list;
}

constexpr std::size_t kLongListRecords = 300'000;

// The line counter on the progress screen, or 0.
long shownLineCounter(const PaneScreen& screen) {
  static const std::regex counter(R"(Data Line Number  : ([0-9]+) .*)");
  std::smatch match;
  std::string row = screen.at(14, 20, std::string::npos);
  return std::regex_match(row, match, counter) ? std::stol(match[1]) : 0;
}

struct StopSignal {
  int number;
  const char* name;
};

void PrintTo(const StopSignal& sig, std::ostream* out) {
  *out << sig.name;
}

class SignalOnTerminal : public TerminalFixture, public ::testing::WithParamInterface<StopSignal> {
 protected:
  // The terminal given back after a signal: the cursor at the start of row
  // 25, so that the shell's message starts on a line of its own.
  void expectGivenBackAtTheBottom() {
    expectTerminalGivenBack();
    const PaneCursor cursor = session().cursor();
    EXPECT_EQ(cursor.x, 0);
    EXPECT_EQ(cursor.y, 24);
    EXPECT_EQ(session().screen().trimmedRow(25), "");
  }
};

TEST_P(SignalOnTerminal, DuringTheDistributionEndsByTheSignalWithWholeRecords) {
  const StopSignal sig = GetParam();
  std::string list = longStationList(kLongListRecords);
  writeFile(work() / "STATES.TXT", list);
  session().start();
  ASSERT_TRUE(reaches(screens::menu(), "detail menu"));
  pid_t pid = session().programPid();
  ASSERT_GT(pid, 0);
  session().type("1");
  ASSERT_TRUE(session().waitForScreen([](const PaneScreen& s) {
    return shownLineCounter(s) > 1000;
  })) << session().screen().dump();

  ASSERT_EQ(kill(pid, sig.number), 0);
  std::optional<int> status = session().waitForExit();
  ASSERT_TRUE(status.has_value()) << "the program did not end; " << session().screen().dump();
  EXPECT_EQ(*status, 128 + sig.number);
  expectGivenBackAtTheBottom();

  DistributedPrefix files = checkDistributedPrefix(work(), plainRecords(list), recordWidth(1));
  EXPECT_TRUE(files.ok) << files.why;
  EXPECT_GE(files.distributed, 1000u);
  EXPECT_LT(files.distributed, kLongListRecords) << "the list was done before the signal came";
  EXPECT_FALSE(fileExists(work() / "MY-INFO"));
}

TEST_P(SignalOnTerminal, DuringAnEntryEndsByTheSignal) {
  const StopSignal sig = GetParam();
  std::vector<std::string> records = useExampleList();
  goToFirstEntry(3);
  pid_t pid = session().programPid();
  ASSERT_GT(pid, 0);
  session().type("ab");
  ASSERT_TRUE(session().waitForText(10, 55, "ab ")) << session().screen().dump();

  ASSERT_EQ(kill(pid, sig.number), 0);
  std::optional<int> status = session().waitForExit();
  ASSERT_TRUE(status.has_value()) << "the program did not end; " << session().screen().dump();
  EXPECT_EQ(*status, 128 + sig.number);
  expectGivenBackAtTheBottom();
  EXPECT_FALSE(fileExists(work() / "MY-INFO"));
  StateFileCheck files = checkRunFiles(work(), records, recordWidth(3), {"STATES.TXT"});
  EXPECT_TRUE(files.ok) << files.why;
}

// After a fatal stop the program waits for a key; the signal ends the wait
// and the program.
TEST_P(SignalOnTerminal, AtHitAnyKeyEndsByTheSignal) {
  const StopSignal sig = GetParam();
  session().start();
  ASSERT_TRUE(reaches(screens::menu(), "detail menu"));
  pid_t pid = session().programPid();
  ASSERT_GT(pid, 0);
  session().type("1");  // there is no STATES.TXT: File not found
  ASSERT_TRUE(session().waitForScreen([](const PaneScreen& s) {
    for (int row = 1; row <= 25; ++row)
      if (s.trimmedRow(row) == "Hit any key to return to system") return true;
    return false;
  })) << session().screen().dump();

  ASSERT_EQ(kill(pid, sig.number), 0);
  std::optional<int> status = session().waitForExit(std::chrono::seconds(2));
  ASSERT_TRUE(status.has_value()) << "the key wait outlasted the signal";
  EXPECT_EQ(*status, 128 + sig.number);
  expectGivenBackAtTheBottom();
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalOnTerminal,
                         ::testing::Values(StopSignal{SIGTERM, "SIGTERM"},
                                           StopSignal{SIGHUP, "SIGHUP"},
                                           StopSignal{SIGQUIT, "SIGQUIT"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same stop without a terminal: keys from a pipe, the screens' texts to
// a file.
TEST(SignalWithoutTerminal, SigtermDuringTheDistributionEndsByTheSignalWithWholeRecords) {
  ScratchDir scratch;
  const auto work = scratch / "work";
  std::filesystem::create_directory(work);
  std::string list = longStationList(kLongListRecords);
  writeFile(work / "STATES.TXT", list);

  ChildProcess child(SUBFORGE_BINARY, {work, scratch / "out"});
  child.writeInput("1");
  // ZZ gets every sixth record: 200 lines of it are 1200 records on.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (splitLines(readFile(work / "ZZ")).lines.size() < 200 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(splitLines(readFile(work / "ZZ")).lines.size(), 200u) << "the distribution is slow";

  child.sendSignal(SIGTERM);
  std::optional<ChildExit> exit = child.wait(std::chrono::seconds(10));
  ASSERT_TRUE(exit.has_value()) << "the program did not end after SIGTERM";
  EXPECT_TRUE(exit->signaled() && exit->signal() == SIGTERM) << exit->describe();

  DistributedPrefix files = checkDistributedPrefix(work, plainRecords(list), recordWidth(1));
  EXPECT_TRUE(files.ok) << files.why;
  EXPECT_GE(files.distributed, 1000u);
  EXPECT_LT(files.distributed, kLongListRecords) << "the list was done before the signal came";
}

// The program started from here with its standard descriptors as `setUp`
// leaves them (in the child, before the program runs), in `work`.
pid_t startProgram(const std::filesystem::path& work, const std::function<void()>& setUp) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setUp();
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(sig, SIG_DFL);
  if (chdir(work.c_str()) != 0) _exit(126);
  execl(SUBFORGE_BINARY, SUBFORGE_BINARY, static_cast<char*>(nullptr));
  _exit(127);
}

// The wait status once the child has ended within `limit`; it is killed
// otherwise.
std::optional<int> waitWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status;
}

std::string describeStatus(int status) {
  return ChildExit{status, 0}.describe();
}

// Where the program waits when SIGTERM comes: each wait ends within a
// second, and the program by the signal.
struct WaitCase {
  const char* name;
  // Prepares the working directory; returns what must stay open meanwhile.
  std::function<int(const std::filesystem::path&)> prepare;
  bool outputUnread;  // standard output a pipe that nobody reads
};

void PrintTo(const WaitCase& c, std::ostream* out) {
  *out << c.name;
}

class StopEndsAWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(StopEndsAWait, WithinASecond) {
  const WaitCase& wait = GetParam();
  ScratchDir scratch;
  const auto work = scratch / "work";
  std::filesystem::create_directory(work);
  const int held = wait.prepare(work);
  int keys[2];
  int output[2];
  ASSERT_EQ(pipe(keys), 0);
  ASSERT_EQ(pipe(output), 0);
  const int outFile = ::open((scratch / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t pid = startProgram(work, [&] {
    dup2(keys[0], STDIN_FILENO);
    dup2(wait.outputUnread ? output[1] : outFile, STDOUT_FILENO);
    for (int fd : {keys[0], keys[1], output[0], output[1], outFile}) close(fd);
  });
  ASSERT_GT(pid, 0);
  close(keys[0]);
  close(output[1]);
  ASSERT_EQ(write(keys[1], "1", 1), 1);
  // Into the wait: the header pass and the menu take milliseconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0)
      << "ended before the signal: " << describeStatus(status);

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  const std::optional<int> ended = waitWithin(pid, std::chrono::milliseconds(1000));
  ASSERT_TRUE(ended.has_value()) << "still waiting a second after SIGTERM";
  EXPECT_TRUE(WIFSIGNALED(*ended) && WTERMSIG(*ended) == SIGTERM) << describeStatus(*ended);
  for (int fd : {keys[1], output[0], outFile, held})
    if (fd >= 0) close(fd);
}

INSTANTIATE_TEST_SUITE_P(Waits, StopEndsAWait,
                         ::testing::Values(
                             // 64 GB of NUL bytes (sparse): one long read without a line.
                             WaitCase{"LongReadOfNulBytes",
                                      [](const std::filesystem::path& work) {
                                        const int fd = ::open((work / "STATES.TXT").c_str(),
                                                              O_WRONLY | O_CREAT | O_TRUNC, 0644);
                                        if (fd >= 0 && ftruncate(fd, off_t{64} << 30) != 0)
                                          return -1;
                                        close(fd);
                                        return -1;
                                      },
                                      false},
                             // Standard output a pipe that nobody reads, while a long list is
                             // distributed.
                             WaitCase{"OutputThatNobodyReads",
                                      [](const std::filesystem::path& work) {
                                        writeFile(work / "STATES.TXT",
                                                  longStationList(kLongListRecords));
                                        return -1;
                                      },
                                      true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A closed standard input is an end of input, at the menu: the run ends
// there with status 0 and the state files as the header pass wrote them,
// also when standard output is closed too.
TEST(ClosedStandardInput, IsTheEndOfInput) {
  for (bool outputClosed : {false, true}) {
    SCOPED_TRACE(outputClosed ? "standard output closed too" : "standard input closed");
    ScratchDir scratch;
    const auto work = scratch / "work";
    std::filesystem::create_directory(work);
    writeFile(work / "STATES.TXT", readFile(exampleStationList()));
    const pid_t pid = startProgram(work, [&] {
      close(STDIN_FILENO);
      if (outputClosed) close(STDOUT_FILENO);
    });
    ASSERT_GT(pid, 0);
    const std::optional<int> ended = waitWithin(pid, std::chrono::seconds(5));
    ASSERT_TRUE(ended.has_value()) << "the run waited";
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << describeStatus(*ended);
    StateFileCheck files = checkRunFiles(work, {}, recordWidth(1), {"STATES.TXT"});
    EXPECT_TRUE(files.ok) << files.why;
  }
}

// The program on a pseudo-terminal of its own, as in a terminal window.
class OnPseudoTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    SUBFORGE_SKIP_WITHOUT_PTY();
    std::filesystem::create_directory(work());
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    // The settings of a new terminal, as the program finds them.
    int probeMaster = -1;
    int probeSlave = -1;
    ASSERT_EQ(openpty(&probeMaster, &probeSlave, nullptr, nullptr, &size), 0);
    ASSERT_EQ(tcgetattr(probeSlave, &initial_), 0);
    close(probeSlave);
    close(probeMaster);
    pid_ = forkpty(&master_, nullptr, &initial_, &size);
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      if (ignoreHangUp_) ::signal(SIGHUP, SIG_IGN);
      setenv("TERM", "xterm-256color", 1);
      setenv("LANG", "C.UTF-8", 1);
      if (chdir(work().c_str()) != 0) _exit(126);
      execl(SUBFORGE_BINARY, SUBFORGE_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  void TearDown() override {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  std::filesystem::path work() const { return scratch_ / "work"; }
  // Reads the terminal until `text` has been shown, at most a few seconds.
  bool readUntil(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (shown_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd in{master_, POLLIN, 0};
      char buffer[4096];
      if (poll(&in, 1, 50) > 0) {
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;
        shown_.append(buffer, static_cast<std::size_t>(n));
      }
    }
    return true;
  }
  std::optional<int> ended(std::chrono::milliseconds limit) {
    std::optional<int> status = waitWithin(pid_, limit);
    reaped_ = true;
    return status;
  }

  ScratchDir scratch_;
  termios initial_{};
  bool ignoreHangUp_ = false;
  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string shown_;
};

// Whether a thread of process `pid` is in a write() that does not return.
bool blockedInWrite(pid_t pid) {
  const std::string prefix = std::to_string(SYS_write) + " ";
  std::error_code none;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", none)) {
    if (readFile(task.path() / "syscall").rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Output blocked: the terminal is never read while the program draws its
// screen again and again (each SIGWINCH repaints it whole), until a write
// cannot go on. SIGTERM ends the run within a second, settings given back.
TEST_F(OnPseudoTerminal, SigtermWithOutputThatDoesNotDrainEndsWithinASecond) {
  writeFile(work() / "STATES.TXT", readFile(exampleStationList()));
  ASSERT_TRUE(readUntil("Your Choice"));
  bool blocked = false;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!blocked && std::chrono::steady_clock::now() < limit) {
    kill(pid_, SIGWINCH);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (blockedInWrite(pid_)) {
      // Still in it a moment later: the write waits for room.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      blocked = blockedInWrite(pid_);
    }
  }
  ASSERT_TRUE(blocked) << "the terminal's output never filled";

  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  const std::optional<int> status = ended(std::chrono::milliseconds(1000));
  ASSERT_TRUE(status.has_value()) << "still waiting a second after SIGTERM";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << describeStatus(*status);
  termios after{};
  ASSERT_EQ(tcgetattr(master_, &after), 0);
  EXPECT_EQ(after.c_lflag, initial_.c_lflag);
  EXPECT_EQ(after.c_iflag, initial_.c_iflag);
}

class HungUpPseudoTerminal : public OnPseudoTerminal {
 protected:
  void SetUp() override {
    ignoreHangUp_ = true;
    OnPseudoTerminal::SetUp();
  }
};

// The window closes (the terminal hangs up) while SIGHUP is ignored: at the
// menu that is the end of input, and the run ends there at once.
TEST_F(HungUpPseudoTerminal, IsTheEndOfInput) {
  writeFile(work() / "STATES.TXT", readFile(exampleStationList()));
  ASSERT_TRUE(readUntil("Your Choice"));
  close(master_);
  master_ = -1;
  const std::optional<int> status = ended(std::chrono::milliseconds(1000));
  ASSERT_TRUE(status.has_value()) << "the run went on after the hang-up";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describeStatus(*status);
}

}  // namespace
}  // namespace subforge::testing

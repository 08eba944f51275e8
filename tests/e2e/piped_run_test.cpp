// SPDX-License-Identifier: MIT
// Whole runs without a terminal: keys from a pipe, the screens' texts to a
// file. Scripted runs, the end of the keys at each kind of wait, bad station
// lists, files that may not be written, a working directory that goes away
// and a disk that fills up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <regex>
#include <thread>

#include "subforge_config.h"
#include "support/child_process.h"
#include "support/run_files.h"
#include "support/sanitized_build.h"
#include "support/screen_rows.h"

namespace subforge::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr uid_t kNobody = 65534;

class PipedRunTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(work()); }

  fs::path work() const { return scratch_ / "work"; }
  ChildOptions options() const { return {work(), scratch_ / "out"}; }

  std::vector<std::string> useExampleList() {
    fs::copy_file(exampleStationList(), work() / "STATES.TXT");
    return plainRecords(readFile(exampleStationList()));
  }

  // Runs the program on `input` in the working directory; the test fails if
  // it does not end by itself, or if what it writes to standard error does
  // not match `errors` (by default nothing: a run without a failure writes
  // nothing there).
  PipedRun run(std::string_view input, const ChildOptions& how, const std::string& errors = "",
               const std::string& program = SUBFORGE_BINARY) {
    PipedRun result = runPiped(program, how, input);
    EXPECT_TRUE(result.exit.has_value()) << "the program did not end; it wrote " << result.output;
    EXPECT_TRUE(std::regex_match(result.errors, std::regex(errors)))
        << "standard error: " << result.errors;
    return result;
  }
  PipedRun run(std::string_view input, const std::string& errors = "") {
    return run(input, options(), errors);
  }

  // Makes the runs of runUnprivileged() possible; false if they are not.
  // As root, the program gives up root for user nobody, whom the working
  // directory then lets in, so that file permissions bind it.
  bool prepareUnprivilegedRuns() {
    if (geteuid() != 0) return true;
    fs::permissions(scratch_.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(work(), fs::perms::all);
    unprivilegedProgram_ = programForUser(kNobody, SUBFORGE_BINARY, work(), scratch_ / "bin");
    return !unprivilegedProgram_.empty();
  }
  PipedRun runUnprivileged(std::string_view input, const std::string& errors) {
    return run(input, ChildOptions(work(), scratch_ / "out", kNobody), errors,
               unprivilegedProgram_);
  }
  // Writes a file of the working directory that everyone may read and no
  // one may write.
  void writeReadOnly(const std::string& name, std::string_view bytes) {
    writeFile(work() / name, bytes);
    fs::permissions(work() / name,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }

  ScratchDir scratch_{"piped"};
  std::string unprivilegedProgram_ = SUBFORGE_BINARY;
};

// The texts of the screens, one line each, as they reach standard output.
std::vector<std::string> standByLines() {
  return std::vector<std::string>(316, "Stand-By Creating Header Files");
}
const std::vector<std::string> kMenuLines = [] {
  std::vector<std::string> lines;
  for (const PlacedText& placed : detailMenuTexts()) lines.emplace_back(placed.text);
  return lines;
}();
const std::vector<std::string> kQuestionLines = {
    "Have YOU sent an update of your BBS",
    "system to the database? ----- <Y/N>",
};

std::string reportPattern(const std::string& message, int section) {
  return message + " in line " + std::to_string(section) +
         " of module SUBFORGE at address [0-9A-F]{4}:[0-9A-F]{4}";
}

// Detail level 2 and "already sent": every screen's text in order, every
// record cut to 47 characters, status 0.
TEST_F(PipedRunTest, ScriptedRunWritesEveryScreenAsLinesAndTheStateFiles) {
  std::vector<std::string> records = useExampleList();
  PipedRun result = run("2Y");
  ASSERT_TRUE(result.exit.has_value());
  EXPECT_TRUE(result.exit->exited() && result.exit->exitCode() == 0) << result.exit->describe();

  FileLines out = splitLines(result.output);
  EXPECT_EQ(out.partial, "");
  std::vector<std::string> expected = standByLines();
  expected.insert(expected.end(), kMenuLines.begin(), kMenuLines.end());
  expected.push_back("SUBFORGE -- Forward Sub-File Creator -- By QX0ZZZ -- Ver 3.00");
  for (std::size_t i = 0; i < records.size(); ++i) {
    expected.push_back("Reading Data From : STATES.TXT");
    expected.push_back("Data Line Number  : " + std::to_string(i + 1) + " ");
    expected.push_back("Writing Data For  : ");  // a region name follows
    expected.push_back("Creating State Files with Call, City, Zip Code & Sysops Name");
  }
  expected.insert(expected.end(), kQuestionLines.begin(), kQuestionLines.end());
  ASSERT_EQ(out.lines.size(), expected.size()) << result.output;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] == "Writing Data For  : ") {
      // Region names are 38 characters wide.
      EXPECT_EQ(out.lines[i].size(), expected[i].size() + 38) << "line " << i + 1;
      EXPECT_EQ(out.lines[i].compare(0, expected[i].size(), expected[i]), 0) << "line " << i + 1;
    } else {
      ASSERT_EQ(out.lines[i], expected[i]) << "line " << i + 1;
    }
  }
  EXPECT_EQ(out.lines[standByLines().size() + kMenuLines.size() + 3],
            "Writing Data For  : Alabama                               ");

  StateFileCheck files = checkRunFiles(work(), records, recordWidth(2), {"STATES.TXT"});
  EXPECT_TRUE(files.ok) << files.why;
}

// The keys end at the menu: the run ends at once, silently, with status 0,
// after the header pass.
TEST_F(PipedRunTest, EndOfInputAtTheMenuEndsSilently) {
  useExampleList();
  PipedRun result = run("");
  ASSERT_TRUE(result.exit.has_value());
  EXPECT_TRUE(result.exit->exited() && result.exit->exitCode() == 0) << result.exit->describe();
  std::vector<std::string> expected = standByLines();
  expected.insert(expected.end(), kMenuLines.begin(), kMenuLines.end());
  EXPECT_EQ(result.output, joinLines(expected));
  StateFileCheck files = checkRunFiles(work(), {}, recordWidth(1), {"STATES.TXT"});
  EXPECT_TRUE(files.ok) << files.why;
}

// The keys end in the middle of an answer: the failure report, status 1,
// and no wait for a key (the input has ended and is no keyboard).
TEST_F(PipedRunTest, EndOfInputDuringAnEntryIsAFatalStop) {
  useExampleList();
  auto began = std::chrono::steady_clock::now();
  // The failure names no file: its message alone.
  PipedRun result = run("2N abc", "subforge: Input past end of file\n");
  ASSERT_TRUE(result.exit.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - began, seconds(5));
  EXPECT_TRUE(result.exit->exited() && result.exit->exitCode() == 1) << result.exit->describe();
  FileLines out = splitLines(result.output);
  ASSERT_GE(out.lines.size(), 2u);
  EXPECT_EQ(out.lines[out.lines.size() - 2], "Enter your call letters....................: abc");
  EXPECT_TRUE(
      std::regex_match(out.lines.back(), std::regex(reportPattern("Input past end of file", 70))))
      << out.lines.back();
  EXPECT_EQ(out.partial, "");
  EXPECT_EQ(result.output.find("Hit any key"), std::string::npos);
  EXPECT_FALSE(fileExists(work() / "MY-INFO"));
}

// The whole dialogue from a script with carriage returns as Enter: MY-INFO
// holds the nine labelled answers, the call letters upper-cased.
TEST_F(PipedRunTest, ScriptedDialogueWritesMyInfo) {
  std::vector<std::string> records = useExampleList();
  PipedRun result =
      run("1Nx"
          "abc\rSpringfield, IL\r12345\rPat\r145.01\r\r223.4\r441.0\rXYZ 1.0\r"
          "Y");
  ASSERT_TRUE(result.exit.has_value());
  EXPECT_TRUE(result.exit->exited() && result.exit->exitCode() == 0) << result.exit->describe();
  EXPECT_EQ(readFile(work() / "MY-INFO"),
            "Call ............... : ABC\r\n"
            "City & State ....... : Springfield, IL\r\n"
            "Zip Code ........... : 12345\r\n"
            "Sysop .............. : Pat\r\n"
            "User Port 1 ........ : 145.01\r\n"
            "User Port 2 ........ : \r\n"
            "BBS Port 1 ......... : 223.4\r\n"
            "BBS Port 2 ......... : 441.0\r\n"
            "Software ........... : XYZ 1.0\r\n");
  EXPECT_NE(result.output.find("BBS Call ........: ABC\r\n"), std::string::npos);
  EXPECT_NE(result.output.find("Is this information correct <Y/N>\r\n"), std::string::npos);
  StateFileCheck files = checkRunFiles(work(), records, recordWidth(1), {"STATES.TXT", "MY-INFO"});
  EXPECT_TRUE(files.ok) << files.why;
}

// Station lists that are not what the program expects never crash it: it
// ends normally (0), or after the distribution was cut short (2), and the
// records before the bad part are in their files.
struct BadList {
  const char* name;
  std::string (*tail)();  // what follows the example records
};

void PrintTo(const BadList& list, std::ostream* out) {
  *out << list.name;
}

std::string binaryJunk() {
  std::mt19937 random(20240601);
  std::string junk(64 * 1024, '\0');
  for (char& c : junk) c = static_cast<char>(random() & 0xFF);
  return junk;
}
std::string megabyteLine() {
  return "AL" + std::string(1 << 20, 'B') + "\r\nTXQX4ZZ\r\n";
}
std::string controlBytes() {
  std::string bytes = "TX\t\x01\x02\x7f\x80\xff tab and control bytes\r\n";
  bytes += std::string("AL\0\0\0", 5) + "\r\r\n\n\n\rXE\x1b[2J\r\n";
  return bytes;
}

class BadStationList : public PipedRunTest, public ::testing::WithParamInterface<BadList> {};

TEST_P(BadStationList, NeverCrashesAndKeepsTheRecordsBeforeIt) {
  std::vector<std::string> records = plainRecords(readFile(exampleStationList()));
  // What the good records alone give, for comparison.
  fs::path reference = scratch_ / "reference";
  fs::create_directory(reference);
  fs::copy_file(exampleStationList(), reference / "STATES.TXT");
  PipedRun good = run("4Y", ChildOptions(reference, scratch_ / "reference.out"));
  ASSERT_TRUE(good.exit.has_value() && good.exit->exited() && good.exit->exitCode() == 0);

  writeFile(work() / "STATES.TXT", readFile(exampleStationList()) + GetParam().tail());
  // A record whose code is no file name cuts the distribution short; its
  // cause is the one line on standard error.
  PipedRun result = run("4Y", "(subforge: ([^\n]+: )?refused: [^\n]+\n)?");
  ASSERT_TRUE(result.exit.has_value());
  EXPECT_TRUE(result.exit->exited()) << result.exit->describe();
  EXPECT_EQ(result.errors.empty(), result.exit->exited() && result.exit->exitCode() == 0)
      << result.errors;
  if (result.exit->exited()) {
    EXPECT_TRUE(result.exit->exitCode() == 0 || result.exit->exitCode() == 2)
        << result.exit->describe();
  }
  EXPECT_NE(result.output.find(kQuestionLines[1]), std::string::npos)
      << "the dialogue was not reached";
  for (const std::string& code : stateCodes()) {
    std::string before = readFile(reference / code);
    std::string after = readFile(work() / code);
    EXPECT_EQ(after.compare(0, before.size(), before), 0) << code << " lost records";
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, BadStationList,
                         ::testing::Values(BadList{"BinaryJunk", binaryJunk},
                                           BadList{"MegabyteLine", megabyteLine},
                                           BadList{"ControlBytes", controlBytes}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes 00h are dropped from a record, and a 1Ah byte ends the list in the
// middle of a line: what follows it is never distributed.
TEST_F(PipedRunTest, NulBytesAreDroppedAndTheEndMarkEndsTheList) {
  std::vector<std::string> records = plainRecords(readFile(exampleStationList()));
  writeFile(work() / "STATES.TXT", readFile(exampleStationList()) +
                                       std::string("ALQX1\0\0ABC\r\n", 12) +
                                       "TXQX2\x1a"
                                       "AFTER\r\nTXQX3\r\n");
  PipedRun result = run("4Y");
  ASSERT_TRUE(result.exit.has_value());
  EXPECT_TRUE(result.exit->exited() && result.exit->exitCode() == 0) << result.exit->describe();
  records.push_back("ALQX1ABC");
  records.push_back("TXQX2");
  StateFileCheck files = checkRunFiles(work(), records, recordWidth(4), {"STATES.TXT"});
  EXPECT_TRUE(files.ok) << files.why;
}

// A list of a million short lines is read a record at a time: however far
// the distribution has come, the program's memory stays small.
TEST_F(PipedRunTest, MillionLineListKeepsMemoryFlat) {
  std::string list;
  list.reserve(4'000'000);
  for (int i = 0; i < 1'000'000; ++i) list += "ZZ\r\n";
  writeFile(work() / "STATES.TXT", list);

  ChildProcess child(SUBFORGE_BINARY, options());
  child.writeInput("1");
#ifdef SUBFORGE_E2E_SANITIZED
  constexpr std::size_t kRecords = 50'000;  // a sanitizer makes the run many times slower
#else
  constexpr std::size_t kRecords = 200'000;
#endif
  // Each record appends an empty line (2 bytes) to ZZ.
  auto deadline = std::chrono::steady_clock::now() + seconds(15);
  auto zzSize = [&] {
    std::error_code missing;
    std::uintmax_t size = fs::file_size(work() / "ZZ", missing);
    return missing ? 0 : size;
  };
  while (zzSize() < 2 * kRecords && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(20));
  child.sendSignal(SIGTERM);
  std::optional<ChildExit> exit = child.wait(seconds(10));
  ASSERT_TRUE(exit.has_value());
  EXPECT_TRUE(exit->signaled() && exit->signal() == SIGTERM) << exit->describe();

  FileLines zz = splitLines(readFile(work() / "ZZ"));
  EXPECT_GE(zz.lines.size(), kRecords) << "the distribution did not get far";
  EXPECT_EQ(zz.partial, "");
  EXPECT_TRUE(std::all_of(zz.lines.begin(), zz.lines.end(),
                          [](const std::string& line) { return line.empty(); }));
#ifndef SUBFORGE_E2E_SANITIZED
  EXPECT_LT(exit->maxRssKb, 20 * 1024) << "peak memory in KiB";
#endif
}

// The header pass rewrites the 60 state files first: a read-only one stops
// the run with the failure report, before the menu.
TEST_F(PipedRunTest, ReadOnlyStateFileOfTheRoutingTableIsAFatalStop) {
  if (!prepareUnprivilegedRuns())
    GTEST_SKIP() << "user nobody cannot run " << SUBFORGE_BINARY << " here";
  useExampleList();
  writeReadOnly("TX", "an earlier TX\r\n");
  PipedRun result =
      runUnprivileged("2Y", "subforge: TX: cannot open for writing: Permission denied\n");
  ASSERT_TRUE(result.exit.has_value());
  EXPECT_TRUE(result.exit->exited() && result.exit->exitCode() == 1) << result.exit->describe();
  FileLines out = splitLines(result.output);
  ASSERT_FALSE(out.lines.empty());
  EXPECT_TRUE(std::regex_match(
      out.lines.back(), std::regex("Path/File access error( in line No line number in | in )module "
                                   "SUBFORGE at address [0-9A-F]{4}:[0-9A-F]{4}")))
      << out.lines.back();
  EXPECT_EQ(result.output.find(kMenuLines[0]), std::string::npos);
  EXPECT_EQ(readFile(work() / "TX"), "an earlier TX\r\n");
  // The files before TX in the routing table were finished.
  StateFileCheck al = checkStateFile(work(), "AL", {});
  EXPECT_TRUE(al.ok) << al.why;
}

// A read-only file of a code outside the routing table fails when a record
// is appended to it: the distribution ends there and the dialogue follows;
// status 2.
TEST_F(PipedRunTest, ReadOnlyFileOfAnotherCodeCutsTheDistributionShort) {
  if (!prepareUnprivilegedRuns())
    GTEST_SKIP() << "user nobody cannot run " << SUBFORGE_BINARY << " here";
  std::vector<std::string> records = plainRecords(readFile(exampleStationList()));
  std::vector<std::string> list = records;
  list.insert(list.begin() + 10, "ZZQX9ZZ   Nowhere");
  writeFile(work() / "STATES.TXT", joinLines(list));
  writeReadOnly("ZZ", "an earlier ZZ\r\n");
  // The transferred failure is told too: the SysOp learns why the
  // distribution was cut short.
  PipedRun result =
      runUnprivileged("2Y", "subforge: ZZ: cannot open for appending: Permission denied\n");
  ASSERT_TRUE(result.exit.has_value());
  EXPECT_TRUE(result.exit->exited() && result.exit->exitCode() == 2) << result.exit->describe();
  EXPECT_TRUE(result.output.ends_with(joinLines(kQuestionLines))) << result.output;
  EXPECT_EQ(readFile(work() / "ZZ"), "an earlier ZZ\r\n");
  std::vector<std::string> distributed(list.begin(), list.begin() + 10);
  StateFileCheck files = checkRunFiles(work(), distributed, recordWidth(2), {"STATES.TXT", "ZZ"});
  EXPECT_TRUE(files.ok) << files.why;
}

// The working directory is removed while the program waits at the
// question: writing MY-INFO fails, and that is a fatal stop in its section.
TEST_F(PipedRunTest, WorkingDirectoryGoneBeforeMyInfoIsAFatalStop) {
  useExampleList();
  ChildProcess child(SUBFORGE_BINARY, options());
  child.writeInput("2");
  auto deadline = std::chrono::steady_clock::now() + seconds(10);
  while (readFile(scratch_ / "out").find(kQuestionLines[1]) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(10));
  ASSERT_NE(readFile(scratch_ / "out").find(kQuestionLines[1]), std::string::npos);
  fs::remove_all(work());

  child.writeInput("N a\rb\rc\rd\re\rf\rg\rh\ri\rY");
  child.closeInput();
  std::optional<ChildExit> exit = child.wait(seconds(10));
  ASSERT_TRUE(exit.has_value());
  EXPECT_TRUE(exit->exited() && exit->exitCode() == 1) << exit->describe();
  FileLines out = splitLines(readFile(scratch_ / "out"));
  ASSERT_FALSE(out.lines.empty());
  EXPECT_TRUE(std::regex_match(out.lines.back(), std::regex(".* in line 87 of module SUBFORGE at "
                                                            "address [0-9A-F]{4}:[0-9A-F]{4}")))
      << out.lines.back();
  EXPECT_EQ(readFile(scratch_ / "out.err"),
            "subforge: .: cannot find the current directory: No such file or directory\n");
}

// A tmpfs of its own, unmounted when the test ends, whatever happened. The
// mount is made in a mount namespace of the test process's own where that
// can be had, so that it goes with the process even if the process is
// killed.
class SmallDisk {
 public:
  SmallDisk(const fs::path& where, std::size_t bytes) : where_(where) {
    if (unshare(CLONE_NEWNS) == 0) {
      // Nothing mounted here may reach the namespace the test came from.
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    }
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_ && umount2(where_.c_str(), 0) != 0) umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path where_;
  bool mounted_ = false;
};

// A disk that fills up during the distribution: the pass ends there and
// the dialogue follows; every line in the files is whole, the record that
// did not fit included (it is cut away again). MY-INFO then finds the disk
// full too: that is a fatal stop, and the earlier MY-INFO stays whole.
TEST_F(PipedRunTest, FullDiskCutsTheDistributionShortWithWholeLines) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  std::vector<std::string> records;
  for (int i = 0; i < 2000; ++i) {
    char call[16];
    std::snprintf(call, sizeof call, "QX%06d", i);
    records.push_back((i % 2 ? "AL" : "ZZ") + std::string(call) + "  Bigtown " +
                      std::string(60, 'x'));
  }
  std::string list = joinLines(records);
  // Room for the 60 state files and the list (a page each at least), and
  // ten pages more: far less than the 160 KB the records need.
  constexpr std::size_t kPage = 4096;
  std::size_t size = (60 + (list.size() + kPage - 1) / kPage + 12) * kPage;
  SmallDisk disk(work(), size);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  writeFile(work() / "STATES.TXT", list);
  const std::string earlierInfo = "an earlier MY-INFO\r\n";
  writeFile(work() / "MY-INFO", earlierInfo);

  // Two causes: the append that found the disk full (the write either
  // refused or taken in part), and MY-INFO.
  PipedRun result = run("4N a\rb\rc\rd\re\rf\rg\rh\ri\rY",
                        "subforge: (AL|ZZ): cannot append: (No space left on device|the disk took "
                        "only part of a write)\nsubforge: MY-INFO(\\.NEW)?: cannot "
                        "(write|open for writing|flush to the disk): No space left on device\n");
  ASSERT_TRUE(result.exit.has_value());
  EXPECT_TRUE(result.exit->exited() && result.exit->exitCode() == 1) << result.exit->describe();
  FileLines out = splitLines(result.output);
  ASSERT_FALSE(out.lines.empty());
  EXPECT_TRUE(std::regex_match(out.lines.back(), std::regex(reportPattern("Disk full", 87))))
      << out.lines.back();
  EXPECT_NE(result.output.find(kQuestionLines[1]), std::string::npos);
  DistributedPrefix files = checkDistributedPrefix(work(), records, recordWidth(4));
  EXPECT_TRUE(files.ok) << files.why;
  EXPECT_GT(files.distributed, 0u);
  EXPECT_LT(files.distributed, records.size());
  EXPECT_EQ(readFile(work() / "MY-INFO"), earlierInfo);
  EXPECT_FALSE(fileExists(work() / "MY-INFO.NEW"));
}

// Standard error a pipe that is full and that nobody reads: the cause line
// of a transferred failure cannot go there, and the run ends all the same,
// giving back the directory's lock, so that the next run there goes ahead.
TEST_F(PipedRunTest, FullStandardErrorThatNobodyReadsHoldsNeitherTheRunNorItsLock) {
  if (SUBFORGE_UNDER_EMULATOR) GTEST_SKIP() << "the program is started without its emulator here";
  std::vector<std::string> list = useExampleList();
  list.insert(list.begin() + 10, "A*QX9ZZ   Nowhere");
  writeFile(work() / "STATES.TXT", joinLines(list));

  int errors[2];
  int input[2];
  ASSERT_EQ(pipe(errors), 0);
  ASSERT_EQ(pipe(input), 0);
  // Filled to the brim, then blocking again as a shell's pipe is.
  const int flags = fcntl(errors[1], F_GETFL);
  ASSERT_EQ(fcntl(errors[1], F_SETFL, flags | O_NONBLOCK), 0);
  const std::string block(4096, 'x');
  while (write(errors[1], block.data(), block.size()) > 0) {
  }
  while (write(errors[1], "x", 1) > 0) {
  }
  ASSERT_EQ(fcntl(errors[1], F_SETFL, flags), 0);
  ASSERT_EQ(write(input[1], "2Y", 2), 2);
  close(input[1]);

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(input[0], STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(errors[1], STDERR_FILENO);
    if (chdir(work().c_str()) != 0) _exit(126);
    execl(SUBFORGE_BINARY, SUBFORGE_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(input[0]);
  close(errors[1]);
  int status = 0;
  bool ended = false;
  for (int waited = 0; waited < 200 && !ended; ++waited) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(milliseconds(100));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(errors[0]);
  ASSERT_TRUE(ended) << "the run did not end while standard error was full";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "wait status " << status;

  // The lock was given back: the next run goes through the same records.
  PipedRun next = run("2Y", "subforge: A\\*: refused: .*\n");
  ASSERT_TRUE(next.exit.has_value());
  EXPECT_TRUE(next.exit->exited() && next.exit->exitCode() == 2) << next.exit->describe();
}

}  // namespace
}  // namespace subforge::testing

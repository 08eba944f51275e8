// SIGTERM and SIGHUP end the program by that signal, in the middle of a
// long distribution and in the middle of an entry, on a terminal and
// without one: the terminal is given back (settings as before, cursor
// shown) and every state file holds whole records only, those of the first
// records of the list.
#include <signal.h>

#include <cstdio>
#include <regex>
#include <thread>

#include "support/child_process.h"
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

class SignalOnTerminal : public TerminalFixture,
                         public ::testing::WithParamInterface<StopSignal> {};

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
  expectTerminalGivenBack();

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
  expectTerminalGivenBack();
  EXPECT_FALSE(fileExists(work() / "MY-INFO"));
  StateFileCheck files = checkRunFiles(work(), records, recordWidth(3), {"STATES.TXT"});
  EXPECT_TRUE(files.ok) << files.why;
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalOnTerminal,
                         ::testing::Values(StopSignal{SIGTERM, "SIGTERM"},
                                           StopSignal{SIGHUP, "SIGHUP"}),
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

}  // namespace
}  // namespace subforge::testing

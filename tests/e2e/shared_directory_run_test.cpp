// SPDX-License-Identifier: MIT
// Whole runs in a directory that is not quiet: links of another account,
// FIFOs where files should be, a second run at the same time, station lists
// written on other systems (line feeds only, a lower-case name) and crafted
// over-long lines. Keys come from a pipe; each test looks at the exit status,
// the files in the directory and every file beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/run_files.h"

namespace subforge::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr uid_t kOtherUser = 65534;

const std::string kAnswers = "N a\rb\rc\rd\re\rf\rg\rh\ri\rY";
const std::string kEarlierInfo = "an earlier MY-INFO\r\n";

// Everything below a directory: each file's bytes, each link's content and
// what other entries are, by path.
std::map<std::string, std::string> snapshot(const fs::path& top) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    const fs::path& path = entry.path();
    const fs::file_status status = fs::symlink_status(path);
    std::string what;
    if (fs::is_symlink(status))
      what = "link to " + fs::read_symlink(path).string();
    else if (fs::is_regular_file(status))
      what = readFile(path);
    else
      what = fs::is_directory(status) ? "directory" : "special";
    found[fs::relative(path, top).string()] = what;
  }
  return found;
}

class SharedDirectoryRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(work());
    fs::create_directory(scratch_ / "beside");
    writeFile(scratch_ / "beside" / "victim", "precious\r\n");
  }

  fs::path work() const { return scratch_ / "work"; }
  fs::path beside() const { return scratch_ / "beside"; }
  ChildOptions options(const std::string& out = "out") const { return {work(), scratch_ / out}; }

  std::vector<std::string> useExampleList(const std::string& name = "STATES.TXT") {
    fs::copy_file(exampleStationList(), work() / name);
    return plainRecords(readFile(exampleStationList()));
  }

  // A whole run; what it writes to standard error must be `errors`
  // (nothing by default: a run without a failure writes nothing there).
  PipedRun run(std::string_view input, const std::string& out = "out",
               const std::string& errors = "") {
    PipedRun result = runPiped(SUBFORGE_BINARY, options(out), input, seconds(20));
    EXPECT_TRUE(result.exit.has_value()) << "the program did not end; it wrote " << result.output;
    EXPECT_EQ(result.errors, errors);
    return result;
  }

  // A link in the working directory owned by another account; false when
  // the test may not give a link away.
  bool foreignLink(const std::string& target, const std::string& name) {
    const fs::path link = work() / name;
    return symlink(target.c_str(), link.c_str()) == 0 &&
           lchown(link.c_str(), kOtherUser, kOtherUser) == 0;
  }

  static int status(const PipedRun& result) {
    return result.exit && result.exit->exited() ? result.exit->exitCode() : -1;
  }
  static std::string lastLine(const PipedRun& result) {
    FileLines out = splitLines(result.output);
    return out.lines.empty() ? std::string() : out.lines.back();
  }

  ScratchDir scratch_{"shared-run"};
};

std::regex report(const std::string& message, const std::string& section) {
  return std::regex(message + " in line " + section +
                    " module SUBFORGE at address [0-9A-F]{4}:[0-9A-F]{4}");
}
const std::string kNoSection = "No line number in";
std::string inSection(int section) {
  return std::to_string(section) + " of";
}

// A link of another account is refused wherever the program meets it: as a
// state file of the routing table (the header pass stops), as the file of a
// record's code (the distribution ends there) and as MY-INFO (the dialogue
// stops). Nothing outside the directory is changed or created.
TEST_F(SharedDirectoryRunTest, LinksOfAnotherAccountAreRefusedAndNothingBesideChanges) {
  struct Case {
    const char* what;
    const char* name;
    const char* target;
    std::string keys;
    int status;
    std::string section;  // of the report; empty: none
  };
  const Case cases[] = {
      {"a state file", "AL", "../beside/victim", "1Y", 1, kNoSection},
      {"a state file that does not exist yet", "TX", "../beside/new", "1Y", 1, kNoSection},
      {"the file of a record's code", "ZZ", "../beside/victim", "1Y", 2, ""},
      {"MY-INFO", "MY-INFO", "../beside/victim", "1" + kAnswers, 1, inSection(87)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work());
    fs::create_directory(work());
    std::vector<std::string> records = useExampleList();
    records.insert(records.begin() + 3, "ZZQX9ZZZ");
    writeFile(work() / "STATES.TXT", joinLines(records));
    if (!foreignLink(c.target, c.name)) GTEST_SKIP() << "giving a link away needs root";
    const std::map<std::string, std::string> before = snapshot(beside());

    PipedRun result = run(
        c.keys, "out",
        "subforge: " + std::string(c.name) + ": refused: a symbolic link owned by another user\n");
    EXPECT_EQ(status(result), c.status) << result.output;
    if (c.section.empty()) {
      EXPECT_EQ(result.output.find(" in line "), std::string::npos) << result.output;
    } else {
      EXPECT_TRUE(std::regex_match(lastLine(result), report("Path/File access error", c.section)))
          << lastLine(result);
    }
    EXPECT_EQ(snapshot(beside()), before);
    EXPECT_EQ(fs::read_symlink(work() / c.name), c.target);
    if (c.status == 2) {  // the records before ZZ are in their files, and no other
      const std::vector<std::string> before(records.begin(), records.begin() + 3);
      StateFileCheck files = checkRunFiles(work(), before, recordWidth(1), {"STATES.TXT", "ZZ"});
      EXPECT_TRUE(files.ok) << files.why;
    }
  }
}

// Links that the SysOp made keep working: the program reads the list and
// writes a state file through links of the user running it.
TEST_F(SharedDirectoryRunTest, OwnLinksKeepWorking) {
  std::vector<std::string> records = plainRecords(readFile(exampleStationList()));
  fs::copy_file(exampleStationList(), beside() / "list");
  fs::create_symlink("../beside/list", work() / "STATES.TXT");
  fs::create_symlink("../beside/AL", work() / "AL");
  PipedRun result = run("2Y");
  EXPECT_EQ(status(result), 0) << result.output;
  std::vector<std::string> inAl;
  for (const std::string& record : records)
    if (stateFileName(record) == "AL") inAl.push_back(recordText(record, recordWidth(2)));
  StateFileCheck al = checkStateFile(beside(), "AL", inAl);
  EXPECT_TRUE(al.ok) << al.why;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(work() / "AL")));
}

// A FIFO in place of a file is refused as a file that is not a regular
// file, and the run ends by itself at once, also when someone holds the
// FIFO open for writing, as the station list.
TEST_F(SharedDirectoryRunTest, FifosInPlaceOfFilesAreRefusedWithoutWaiting) {
  struct Case {
    const char* what;
    const char* name;
    bool held;  // the test holds the FIFO open for reading and writing
    std::string keys;
    int status;
    std::string section;
  };
  const Case cases[] = {
      {"a state file", "TX", false, "1Y", 1, kNoSection},
      {"the station list", "STATES.TXT", false, "1Y", 1, inSection(4)},
      {"the station list with a writer", "STATES.TXT", true, "1Y", 1, inSection(4)},
      {"the file of a record's code", "ZZ", false, "1Y", 2, ""},
      {"MY-INFO", "MY-INFO", true, "1" + kAnswers, 1, inSection(87)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work());
    fs::create_directory(work());
    std::vector<std::string> records = plainRecords(readFile(exampleStationList()));
    records.insert(records.begin() + 3, "ZZQX9ZZZ");
    if (std::string(c.name) != "STATES.TXT") writeFile(work() / "STATES.TXT", joinLines(records));
    ASSERT_EQ(mkfifo((work() / c.name).c_str(), 0666), 0);
    const int held = c.held ? open((work() / c.name).c_str(), O_RDWR | O_CLOEXEC) : -1;

    const auto began = std::chrono::steady_clock::now();
    PipedRun result =
        run(c.keys, "out", "subforge: " + std::string(c.name) + ": refused: not a regular file\n");
    EXPECT_LT(std::chrono::steady_clock::now() - began, seconds(10));
    EXPECT_EQ(status(result), c.status) << result.output;
    if (!c.section.empty()) {
      EXPECT_TRUE(std::regex_match(lastLine(result), report("Path/File access error", c.section)))
          << lastLine(result);
    }
    if (held >= 0) {
      char byte;
      fcntl(held, F_SETFL, O_NONBLOCK);
      EXPECT_LE(read(held, &byte, 1), 0) << "the program wrote into the FIFO";
      close(held);
    }
    EXPECT_TRUE(fs::is_fifo(work() / c.name));
  }
}

// While a first run waits at the detail menu, a second run in the same
// directory stops at once with "Permission denied" and changes no file; the
// first run then goes on as if alone. The lock goes with the process, also
// when it is killed.
TEST_F(SharedDirectoryRunTest, SecondRunStopsWhileTheFirstWaitsAtTheMenu) {
  std::vector<std::string> records = useExampleList();
  ChildProcess first(SUBFORGE_BINARY, options("first.out"));
  auto menuShown = [&] {
    return readFile(scratch_ / "first.out").find("Your Choice") != std::string::npos;
  };
  for (auto deadline = std::chrono::steady_clock::now() + seconds(10);
       !menuShown() && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(milliseconds(10));
  ASSERT_TRUE(menuShown());
  const std::map<std::string, std::string> before = snapshot(scratch_ / "work");

  PipedRun second = run("1Y", "second.out",
                        "subforge: " + fs::canonical(work()).string() +
                            ": refused: another run is using this directory\n");
  EXPECT_EQ(status(second), 1);
  EXPECT_TRUE(std::regex_match(lastLine(second), report("Permission denied", kNoSection)))
      << second.output;
  EXPECT_EQ(second.output.find("Stand-By"), std::string::npos) << "the header pass ran";
  EXPECT_EQ(snapshot(scratch_ / "work"), before);

  first.writeInput("2Y");
  first.closeInput();
  std::optional<ChildExit> exit = first.wait(seconds(20));
  ASSERT_TRUE(exit.has_value());
  EXPECT_TRUE(exit->exited() && exit->exitCode() == 0) << exit->describe();
  StateFileCheck files = checkRunFiles(work(), records, recordWidth(2), {"STATES.TXT"});
  EXPECT_TRUE(files.ok) << files.why;

  // A run killed while it holds the lock (at the menu) leaves it free.
  ChildProcess killed(SUBFORGE_BINARY, options("killed.out"));
  auto killedAtMenu = [&] {
    return readFile(scratch_ / "killed.out").find("Your Choice") != std::string::npos;
  };
  for (auto deadline = std::chrono::steady_clock::now() + seconds(10);
       !killedAtMenu() && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(milliseconds(10));
  ASSERT_TRUE(killedAtMenu());
  killed.sendSignal(SIGKILL);
  ASSERT_TRUE(killed.wait(seconds(10)).has_value());
  PipedRun after = run("3Y", "after.out");
  EXPECT_EQ(status(after), 0) << after.output;
}

// Two station directories that share the state file XE (each with its own
// link to ../common/XE, or the one file under two names) start a run at the
// same moment, twenty times. The file is locked for the run, so the runs
// never write it at once: a run that meets the lock is refused with
// "Permission denied", names XE on standard error and changes nothing; XE
// holds exactly what one whole run wrote, every line a whole record.
class SharedStateFileTest : public SharedDirectoryRunTest,
                            public ::testing::WithParamInterface<bool> {};

TEST_P(SharedStateFileTest, TwoRunsAtOnceNeverWriteItTogether) {
  const bool hardLinks = GetParam();
  const fs::path common = scratch_ / "common";
  const fs::path dirs[2] = {scratch_ / "one", scratch_ / "two"};
  std::vector<std::string> lists[2];
  for (int run = 0; run < 2; ++run) {
    for (int i = 0; i < 8000; ++i) {
      char record[64];
      std::snprintf(record, sizeof record, "XEQX%d%05d  Monterrey %d", run + 1, i, run);
      lists[run].push_back(record);
    }
  }
  int refused = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    fs::remove_all(common);
    fs::create_directory(common);
    if (hardLinks) writeFile(common / "XE", "before\r\n");
    for (int run = 0; run < 2; ++run) {
      fs::remove_all(dirs[run]);
      fs::create_directory(dirs[run]);
      writeFile(dirs[run] / "STATES.TXT", joinLines(lists[run]));
      if (hardLinks)
        fs::create_hard_link(common / "XE", dirs[run] / "XE");
      else
        fs::create_symlink("../common/XE", dirs[run] / "XE");
    }
    std::optional<ChildProcess> children[2];
    for (int run = 0; run < 2; ++run) {
      children[run].emplace(SUBFORGE_BINARY,
                            ChildOptions(dirs[run], scratch_ / ("out" + std::to_string(run))));
    }
    for (auto& child : children) {
      child->writeInput("2Y");
      child->closeInput();
    }
    int statuses[2];
    for (int run = 0; run < 2; ++run) {
      std::optional<ChildExit> exit = children[run]->wait(seconds(60));
      ASSERT_TRUE(exit.has_value());
      ASSERT_TRUE(exit->exited()) << exit->describe();
      statuses[run] = exit->exitCode();
    }
    std::vector<int> whole;  // the runs that ended normally
    for (int run = 0; run < 2; ++run) {
      const fs::path out = scratch_ / ("out" + std::to_string(run));
      if (statuses[run] == 0) {
        whole.push_back(run);
        EXPECT_EQ(readFile(out.string() + ".err"), "");
        continue;
      }
      ++refused;
      EXPECT_EQ(statuses[run], 1);
      FileLines lines = splitLines(readFile(out));
      ASSERT_FALSE(lines.lines.empty());
      EXPECT_TRUE(std::regex_match(lines.lines.back(), report("Permission denied", kNoSection)))
          << lines.lines.back();
      EXPECT_EQ(readFile(out.string() + ".err"),
                "subforge: XE: refused: another run holds the lock on it\n");
      // Nothing written: the directory holds the list and XE alone, and
      // the header pass never ran.
      std::set<std::string> names;
      for (const auto& entry : fs::directory_iterator(dirs[run]))
        names.insert(entry.path().filename().string());
      EXPECT_EQ(names, (std::set<std::string>{"STATES.TXT", "XE"}));
      EXPECT_EQ(readFile(out).find("Stand-By"), std::string::npos);
    }
    ASSERT_FALSE(whole.empty()) << "both runs were refused";
    // XE is what one whole run writes, and no mixture.
    bool matched = false;
    std::string why;
    for (int run : whole) {
      std::vector<std::string> texts;
      for (const std::string& record : lists[run])
        texts.push_back(recordText(record, recordWidth(2)));
      StateFileCheck xe = checkStateFile(common, "XE", texts);
      matched = matched || xe.ok;
      why += xe.why + "; ";
    }
    EXPECT_TRUE(matched) << why;
    if (hardLinks) {
      EXPECT_EQ(fs::hard_link_count(common / "XE"), 3u);
    } else {
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dirs[0] / "XE")));
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dirs[1] / "XE")));
    }
    if (::testing::Test::HasFailure()) break;
  }
  // Runs started together overlap: the lock must have refused some.
  EXPECT_GT(refused, 0);
}

INSTANTIATE_TEST_SUITE_P(Links, SharedStateFileTest, ::testing::Values(false, true),
                         [](const auto& info) {
                           return std::string(info.param ? "HardLinks" : "OwnSymbolicLinks");
                         });

// A linked file that is no state file of the routing table is locked when
// the distribution first opens it. A second run that meets it there while
// the first still runs (waiting at the dialogue) is refused at that record:
// the failure is transferred as any other, the distribution is cut short
// (status 2), the cause names the file, and the shared file holds the first
// run's records only.
TEST_F(SharedDirectoryRunTest, LinkedFileFirstMetInTheDistributionIsLockedThere) {
  const fs::path common = scratch_ / "common";
  fs::create_directory(common);
  const fs::path other = scratch_ / "other";
  fs::create_directory(other);
  writeFile(work() / "STATES.TXT", joinLines({"ALQX1AAA", "ZZQX1ZZZ"}));
  writeFile(other / "STATES.TXT", joinLines({"ALQX2AAA", "ZZQX2ZZZ", "ALQX2BBB"}));
  fs::create_symlink("../common/ZZ", work() / "ZZ");
  fs::create_symlink("../common/ZZ", other / "ZZ");

  ChildProcess first(SUBFORGE_BINARY, options("first.out"));
  first.writeInput("1");
  auto atQuestion = [&] {
    return readFile(scratch_ / "first.out").find("<Y/N>") != std::string::npos;
  };
  for (auto deadline = std::chrono::steady_clock::now() + seconds(10);
       !atQuestion() && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(milliseconds(10));
  ASSERT_TRUE(atQuestion());

  PipedRun second =
      runPiped(SUBFORGE_BINARY, ChildOptions(other, scratch_ / "second.out"), "1Y", seconds(20));
  ASSERT_TRUE(second.exit.has_value() && second.exit->exited());
  EXPECT_EQ(second.exit->exitCode(), 2) << second.output;
  EXPECT_EQ(second.output.find(" in line "), std::string::npos) << second.output;
  EXPECT_EQ(second.errors, "subforge: ZZ: refused: another run holds the lock on it\n");
  EXPECT_EQ(readFile(common / "ZZ"), "QX1ZZZ\r\n");
  EXPECT_NE(readFile(other / "AL").find("QX2AAA\r\n"), std::string::npos);

  first.writeInput("Y");
  first.closeInput();
  std::optional<ChildExit> exit = first.wait(seconds(20));
  ASSERT_TRUE(exit.has_value());
  EXPECT_TRUE(exit->exited() && exit->exitCode() == 0) << exit->describe();
  EXPECT_EQ(readFile(scratch_ / "first.out.err"), "");
}

// Station lists as other systems write them: line feeds alone end lines,
// and a list named states.txt is found. Both give exactly the files of the
// list as shipped.
TEST_F(SharedDirectoryRunTest, ListsWithLineFeedsOnlyOrALowerCaseNameGiveTheSameFiles) {
  const std::vector<std::string> records = plainRecords(readFile(exampleStationList()));
  std::string lineFeedsOnly;
  for (const std::string& record : records) lineFeedsOnly += record + "\n";
  struct Case {
    const char* name;
    std::string bytes;
  };
  for (const Case& c :
       {Case{"STATES.TXT", lineFeedsOnly}, Case{"states.txt", readFile(exampleStationList())},
        Case{"States.Txt", lineFeedsOnly}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work());
    fs::create_directory(work());
    writeFile(work() / c.name, c.bytes);
    PipedRun result = run("4Y");
    EXPECT_EQ(status(result), 0) << result.output;
    StateFileCheck files = checkRunFiles(work(), records, recordWidth(4), {c.name});
    EXPECT_TRUE(files.ok) << files.why;
    EXPECT_EQ(readFile(work() / c.name), c.bytes);
  }

  // Two lists that differ only in case, and no STATES.TXT: neither is taken.
  fs::remove_all(work());
  fs::create_directory(work());
  writeFile(work() / "states.txt", "ALQX1\r\n");
  writeFile(work() / "States.txt", "ALQX2\r\n");
  PipedRun result = run(
      "1Y", "out", "subforge: STATES.TXT: cannot open for reading: No such file or directory\n");
  EXPECT_EQ(status(result), 1);
  EXPECT_TRUE(std::regex_match(lastLine(result), report("File not found", inSection(4))))
      << lastLine(result);
}

// Lines longer than 32,767 characters whose rest is made to look like
// records: each line is one record, cut to its first 32,767 characters, and
// nothing of the rest reaches any file.
TEST_F(SharedDirectoryRunTest, CraftedLongLinesPlantNoRecords) {
  std::vector<std::string> records = plainRecords(readFile(exampleStationList()));
  const std::string planted = "ZZQX9EVIL Planted\r\nTXQX9EVIL Planted";
  auto crafted = [&](const std::string& code, const std::string& call) {
    std::string line = code + call;
    line.resize(32767, ' ');
    return line + planted.substr(0, planted.find('\r')) + std::string(70000, 'y') + "TXQX8EVIL";
  };
  std::vector<std::string> list = records;
  list.insert(list.begin() + 1, crafted("AL", "QX1LONG"));
  list.insert(list.begin() + 5, crafted("TX", "QX2LONG"));
  writeFile(work() / "STATES.TXT", joinLines(list));

  PipedRun result = run("4Y");
  EXPECT_EQ(status(result), 0) << result.output;
  // The expected records: each crafted line as its first 32,767 characters.
  std::vector<std::string> expected = list;
  for (std::string& record : expected) record.resize(std::min<std::size_t>(record.size(), 32767));
  StateFileCheck files = checkRunFiles(work(), expected, recordWidth(4), {"STATES.TXT"});
  EXPECT_TRUE(files.ok) << files.why;
  for (const auto& [name, content] : snapshot(work()))
    if (name != "STATES.TXT") {
      EXPECT_EQ(content.find("EVIL"), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace subforge::testing

// Every file-system call of a whole run fails in turn, once: the failure must
// reach the place the rules give it (a fatal report naming the section of
// the failing step, or the transfer to the station dialogue), and no record
// appended before it may be lost.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "app/run_sequence.h"
#include "support/fake_console_device.h"
#include "support/fault_file_system.h"
#include "support/run_files.h"

namespace subforge {
namespace {

using testing::CurrentScratchDir;
using testing::FakeConsoleDevice;
using testing::FaultFileSystem;

// Remembers at which call each file was opened, and which calls asked for
// the current directory (which an open may do first).
class OpenLog : public FaultFileSystem {
 public:
  int open(const std::string& path, int flags, mode_t mode) override {
    opens.push_back({totalCalls() + 1, std::filesystem::path(path).filename().string(), flags});
    return FaultFileSystem::open(path, flags, mode);
  }
  int currentDirectory(std::string& path) override {
    directoryCalls.push_back(totalCalls() + 1);
    return FaultFileSystem::currentDirectory(path);
  }
  // The first call that belongs to opening the file opened at `call`.
  int openingStart(int call) const {
    for (int asked : directoryCalls)
      if (asked == call - 1) return asked;
    return call;
  }
  std::vector<int> directoryCalls;
  struct Open {
    int call;
    std::string name;
    int flags;
  };
  std::vector<Open> opens;
};

struct Record {
  std::string code;
  std::string text;
};

const std::vector<Record> kRecords = {
    {"AL", "QX1AAA"}, {"TX", "QX2BBB"}, {"AL", "QX3CCC"}, {"ZZ", "QX4DDD"}, {"TX", "QX5EEE"}};

// Keys for level 1, "not sent yet", nine answers and the confirmation.
const std::string kKeys = "1N abc\rtown\r1\rPat\r1\r2\r3\r4\rsoft\rY";

// Each run works in a scratch directory that is the current directory.
class FaultInjectionTest : public ::testing::Test {
 protected:
  // A fresh directory state: the station list and nothing else.
  void prepare() {
    for (const auto& entry : std::filesystem::directory_iterator(scratch_.path()))
      std::filesystem::remove_all(entry.path());
    std::vector<std::string> list;
    for (const Record& record : kRecords) list.push_back(record.code + record.text);
    testing::writeFile("STATES.TXT", testing::joinLines(list));
  }

  // The whole lines of a state file (none when it is missing) that are
  // records.
  static std::vector<std::string> appendedLines(const std::string& code) {
    const std::vector<std::string> lines = testing::splitLines(testing::readFile(code)).lines;
    // The records come after the header lines; ZZ has none.
    std::vector<std::string> records;
    for (const std::string& line : lines)
      if (line.rfind("QX", 0) == 0) records.push_back(line);
    return records;
  }

  // How many records of the list, counted from the first, are in their files;
  // fails the test when the files hold anything but such a beginning.
  int recordsKept() {
    int kept = 0;
    std::vector<std::string> seen[3];
    const std::string codes[3] = {"AL", "TX", "ZZ"};
    for (int i = 0; i < 3; ++i) seen[i] = appendedLines(codes[i]);
    std::size_t taken[3] = {0, 0, 0};
    for (const Record& record : kRecords) {
      const int file = record.code == "AL" ? 0 : record.code == "TX" ? 1 : 2;
      if (taken[file] < seen[file].size() && seen[file][taken[file]] == record.text) {
        ++taken[file];
        if (kept++ != &record - kRecords.data()) {
          ADD_FAILURE() << "a record is missing before " << record.text;
        }
      }
    }
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(taken[i], seen[i].size()) << "unexpected lines in " << codes[i];
    return kept;
  }

  CurrentScratchDir scratch_{"faults"};
};

TEST_F(FaultInjectionTest, EveryCallFailingInTurnEndsWhereTheRulesSay) {
  // A run without faults shows which call belongs to which stage.
  prepare();
  OpenLog log;
  {
    FakeConsoleDevice device(false, false);
    device.typeChars(kKeys);
    ASSERT_EQ(RunSequence(device, log).run(), 0);
  }
  const int totalCalls = log.totalCalls();
  int listOpen = 0, firstAppend = 0, myInfoOpen = 0;
  for (const OpenLog::Open& open : log.opens) {
    if (open.name == "STATES.TXT") listOpen = open.call;
    if (!firstAppend && (open.flags & O_RDWR)) firstAppend = open.call;
    if (open.name == "MY-INFO") myInfoOpen = open.call;
  }
  ASSERT_TRUE(listOpen && firstAppend && myInfoOpen);
  // The first record's append opens its file, learns the size and reads the
  // last bytes: the handler is armed after those three calls. The dialogue
  // closes the station list just before it asks its first question.
  const int lastUnarmed = firstAppend + 2;
  const int listClose = log.openingStart(myInfoOpen) - 1;
  const int distributionStart = log.openingStart(listOpen);

  for (int n = 1; n <= totalCalls; ++n) {
    SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(totalCalls));
    prepare();
    FaultFileSystem fs;
    fs.failAny(n, EIO);
    FakeConsoleDevice device(false, false);
    device.typeChars(kKeys);
    const int status = RunSequence(device, fs).run();
    const std::string& out = device.stream();

    std::string section;
    if (n < distributionStart) {
      EXPECT_EQ(status, 1);
      EXPECT_TRUE(out.find(" in line No line number in module SUBFORGE") != std::string::npos ||
                  out.find(" in line 100 of module SUBFORGE") != std::string::npos)
          << out;
      continue;  // the state files are still being written
    }
    if (n <= lastUnarmed) {
      section = "4";
    } else if (n < listClose) {
      EXPECT_EQ(status, 2) << out;  // transferred: no report
      EXPECT_EQ(out.find(" in line "), std::string::npos) << out;
      EXPECT_NE(out.find("Is this information correct <Y/N>"), std::string::npos);
    } else if (n == listClose) {
      section = "50";
    } else {
      section = "87";
    }
    if (!section.empty()) {
      EXPECT_EQ(status, 1);
      EXPECT_NE(out.find(" in line " + section + " of module SUBFORGE"), std::string::npos) << out;
    }
    const int kept = recordsKept();
    if (n > listClose) {
      EXPECT_EQ(kept, static_cast<int>(kRecords.size()));
    }
    EXPECT_EQ(fs.openDescriptors(), 0);
  }
}

}  // namespace
}  // namespace subforge

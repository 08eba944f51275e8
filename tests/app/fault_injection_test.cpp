// SPDX-License-Identifier: MIT
// Whole runs under faults: every file-system call of a run fails in turn,
// once and from then on (a disk that stays full, a medium gone read-only),
// with each errno value that matters; and every memory allocation of a run
// fails in turn. Each run must end where its first failure leads (a fatal
// report naming the section of the failing step, or the transfer to the
// station dialogue), and every file must hold whole lines only: each state
// file a beginning of what the run without faults writes, the records before
// the failing one all there, and MY-INFO either the earlier one or the new
// one, whole.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/run_sequence.h"
#include "services/failures/failure_transfer.h"
#include "support/fake_console_device.h"
#include "support/fault_file_system.h"
#include "support/run_files.h"
#include "support/standard_error_capture.h"

// Every allocation of this test program passes through these, so that a
// test can make the n-th allocation of a run fail.
namespace {
long allocationCount = 0;
long failingAllocation = 0;  // 0: none fails
bool countingAllocations = false;

bool allocationFails() {
  if (!countingAllocations) return false;
  return ++allocationCount == failingAllocation;
}

void* allocate(std::size_t size) {
  return std::malloc(size == 0 ? 1 : size);
}
// Out of line, so that the compiler does not take the free() of memory that
// operator new gave for a mismatch.
[[gnu::noinline]] void release(void* memory) {
  std::free(memory);
}
}  // namespace

void* operator new(std::size_t size) {
  void* memory = allocationFails() ? nullptr : allocate(size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocationFails() ? nullptr : allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
void operator delete(void* memory) noexcept {
  release(memory);
}
void operator delete[](void* memory) noexcept {
  release(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  release(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  release(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
  release(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  release(memory);
}

namespace subforge {
namespace {

using testing::CurrentScratchDir;
using testing::FakeConsoleDevice;
using testing::FaultFileSystem;
using testing::FsCall;
using testing::LoggedCall;

struct Record {
  std::string code;
  std::string text;
};

const std::vector<Record> kRecords = {
    {"AL", "QX1AAA"}, {"TX", "QX2BBB"}, {"AL", "QX3CCC"}, {"ZZ", "QX4DDD"}, {"TX", "QX5EEE"}};
const std::string kList = "STATES.TXT";
const std::string kInfo = "MY-INFO";
const std::string kInfoReplacement = "MY-INFO.NEW";
const std::string kEarlierInfo = "Call ............... : QX0OLD\r\nSoftware ........... : old\r\n";

// Keys for level 1, "not sent yet", nine answers and the confirmation.
const std::string kKeys = "1N abc\rtown\r1\rPat\r1\r2\r3\r4\rsoft\rY";

// The texts of the first failure report of a run, if it wrote one.
struct Report {
  std::string message;
  std::string section;  // "" for a step of no section
};

std::optional<Report> firstReport(const std::string& out) {
  const std::size_t at = out.find(" in line ");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = out.rfind("\r\n", at);
  Report report;
  report.message = out.substr(start == std::string::npos ? 0 : start + 2,
                              at - (start == std::string::npos ? 0 : start + 2));
  const std::size_t sectionStart = at + std::strlen(" in line ");
  const std::size_t of = out.find(" of module ", sectionStart);
  if (of != std::string::npos && out.compare(sectionStart, 3, "No ") != 0)
    report.section = out.substr(sectionStart, of - sectionStart);
  return report;
}

// Where a run goes when a call of the run without faults fails.
enum class Stage {
  PassedOver,    // the run goes on as without the fault (the lock on the directory)
  HeaderPass,    // fatal, before the detail menu
  FirstRecord,   // fatal in section 4: the list opened, the first record read and its file opened
  Distribution,  // transferred to the station dialogue
  DistributionStop,  // fatal in section 4 or 30: lack of memory is never transferred
  ListClose,         // fatal in section 50
  MyInfo,            // fatal in section 87
  MyInfoPlaced,      // fatal in section 87 with the new MY-INFO in place: its directory's flush
};

struct Landing {
  Stage stage;
  int recordsKept;  // records of kRecords in their files after the run
};

// The calls of the run without faults, each with the stage it belongs to.
class RunMap {
 public:
  explicit RunMap(const std::vector<LoggedCall>& calls) : calls_(calls) {
    const int n = static_cast<int>(calls.size());
    for (int i = 0; i < n; ++i) {
      const LoggedCall& call = calls[i];
      if (call.kind == FsCall::Open && (call.flags & O_ACCMODE) != O_RDONLY && !lockStepEnd_ &&
          !locks(i))
        lockStepEnd_ = start(i);
      if (call.kind == FsCall::Open && call.file == kList && !listStart_) listStart_ = start(i);
      if (listStart_ && !firstArmed_ && call.kind == FsCall::Pwrite) firstArmed_ = i;
      if (call.kind == FsCall::Close && call.file == kList) listClose_ = i;
      if (call.file == kInfo && !infoStart_) infoStart_ = start(i);
    }
  }

  bool complete() const { return listStart_ && firstArmed_ && listClose_ && infoStart_; }
  int size() const { return static_cast<int>(calls_.size()); }
  const LoggedCall& call(int i) const { return calls_[i]; }

  // Where a failure of call i (from 0) leads.
  Landing landing(int i) const {
    const int all = static_cast<int>(kRecords.size());
    if (calls_[i].kind == FsCall::Fsync) return {Stage::MyInfoPlaced, all};
    if (passedOver(i)) return {Stage::PassedOver, all};
    if (i < listStart_) return {Stage::HeaderPass, 0};
    if (i < firstArmed_) return {Stage::FirstRecord, 0};
    if (i < listClose_) {
      // A failing close still leaves the record that was written before it.
      int kept = closedAppendsBefore(i);
      if (calls_[i].kind == FsCall::Close && isAppend(i)) ++kept;
      return {Stage::Distribution, kept};
    }
    if (i == listClose_) return {Stage::ListClose, all};
    EXPECT_GE(i, infoStart_) << "a call between the list's close and MY-INFO";
    return {Stage::MyInfo, all};
  }

  // The first call from i on whose failure the run does not pass over:
  // with every call failing from i on, that one decides where the run goes.
  // A call on a descriptor whose open failed and was passed over is not
  // made at all.
  std::optional<int> firstDecisive(int i) const {
    std::set<int> neverOpened;
    for (; i < size(); ++i) {
      if (calls_[i].kind != FsCall::Open && neverOpened.count(calls_[i].fd)) continue;
      if (landing(i).stage != Stage::PassedOver) return i;
      if (calls_[i].kind == FsCall::Open) neverOpened.insert(calls_[i].fd);
    }
    return std::nullopt;
  }

 private:
  // The first call that belongs to opening the file opened at call i: the
  // current directory is asked for first when no other file is open.
  int start(int i) const {
    return i > 0 && calls_[i - 1].kind == FsCall::CurrentDirectory ? i - 1 : i;
  }
  // The lock on the directory, the look at the state files for their locks
  // before the header pass (a file that cannot be looked at or created there
  // is left to the header pass), and closing a descriptor that held no data:
  // one that only looked at a name (O_PATH), or one that held a lock and
  // wrote nothing.
  // A lock that cannot be taken for any reason but another holder's is
  // passed over too.
  bool passedOver(int i) const {
    if (calls_[i].file == "." || i < lockStepEnd_ || calls_[i].kind == FsCall::Flock) return true;
    if (calls_[i].kind != FsCall::Close) return false;
    for (int j = i - 1; j >= 0; --j)
      if (calls_[j].kind == FsCall::Open && calls_[j].fd == calls_[i].fd)
        return (calls_[j].flags & O_PATH) != 0 || (locks(j) && !writesBefore(j, i));
    return false;
  }
  // Whether the descriptor that the open at call i gave is locked before it
  // is closed.
  bool locks(int i) const {
    for (int j = i + 1; j < size(); ++j) {
      if (calls_[j].fd != calls_[i].fd) continue;
      if (calls_[j].kind == FsCall::Flock) return true;
      if (calls_[j].kind == FsCall::Close) return false;
    }
    return false;
  }
  // Whether the descriptor that the open at call i gave is written to before
  // call `end`.
  bool writesBefore(int i, int end) const {
    for (int j = i + 1; j < end; ++j)
      if (calls_[j].fd == calls_[i].fd && calls_[j].kind == FsCall::Pwrite) return true;
    return false;
  }
  bool isAppend(int i) const {
    return i > listStart_ && i < listClose_ && calls_[i].file != kList && calls_[i].file != ".";
  }
  int closedAppendsBefore(int i) const {
    int closed = 0;
    for (int j = listStart_; j < i; ++j)
      if (calls_[j].kind == FsCall::Close && isAppend(j)) ++closed;
    return closed;
  }

  std::vector<LoggedCall> calls_;
  int lockStepEnd_ = 0;
  int listStart_ = 0;
  int firstArmed_ = 0;
  int listClose_ = 0;
  int infoStart_ = 0;
};

// Each run works in a scratch directory that is the current directory.
class RunUnderFaults : public ::testing::Test {
 protected:
  // A fresh directory: the station list and an earlier MY-INFO.
  void prepare() {
    for (const auto& entry : std::filesystem::directory_iterator(scratch_.path()))
      std::filesystem::remove_all(entry.path());
    std::vector<std::string> list;
    for (const Record& record : kRecords) list.push_back(record.code + record.text);
    testing::writeFile(kList, testing::joinLines(list));
    testing::writeFile(kInfo, kEarlierInfo);
  }

  // Runs the whole program on `fs`; returns its exit status and output.
  // With `failing`, the allocations of the run are counted, and the one of
  // that number fails (none for 0).
  static int run(FileSystem& fs, std::string& out, std::optional<long> failing = std::nullopt) {
    FakeConsoleDevice device(false, false);
    device.typeChars(kKeys);
    device.reserve(1 << 20, 1024);
    RunSequence sequence(device, fs);
    allocationCount = 0;
    failingAllocation = failing.value_or(0);
    countingAllocations = failing.has_value();
    const int status = sequence.run();
    countingAllocations = false;
    out = device.stream();
    return status;
  }

  std::map<std::string, std::string> filesNow() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(scratch_.path())) {
      const std::string name = entry.path().filename().string();
      files[name] = testing::readFile(entry.path());
    }
    return files;
  }

  // The run without faults, whose files every faulty run must be a
  // beginning of.
  void runWithoutFaults(FileSystem& fs) {
    prepare();
    std::string out;
    ASSERT_EQ(run(fs, out), 0) << out;
    reference_ = filesNow();
    ASSERT_NE(reference_[kInfo], kEarlierInfo);
  }

  // The records of kRecords that are in their files, counted from the first;
  // fails the test when the files hold them in any other way.
  int recordsKept() const {
    std::map<std::string, std::vector<std::string>> seen;
    for (const std::string code : {"AL", "TX", "ZZ"}) {
      for (const std::string& line : testing::splitLines(testing::readFile(code)).lines)
        if (line.rfind("QX", 0) == 0) seen[code].push_back(line);
    }
    std::map<std::string, std::size_t> taken;
    int kept = 0;
    for (const Record& record : kRecords) {
      std::vector<std::string>& lines = seen[record.code];
      if (taken[record.code] < lines.size() && lines[taken[record.code]] == record.text) {
        ++taken[record.code];
        if (kept++ != &record - kRecords.data()) ADD_FAILURE() << "missing before " << record.text;
      }
    }
    for (const auto& [code, lines] : seen)
      EXPECT_EQ(taken[code], lines.size()) << "unexpected lines in " << code;
    return kept;
  }

  // Whole lines only: every file is what the run without faults wrote, or a
  // beginning of it that ends with a line end, or missing; MY-INFO is the
  // earlier one or the new one; nothing else is there, but a new MY-INFO
  // that could not be removed when every call fails.
  void expectWholeFiles(bool newInfo, bool replacementMayStay) const {
    for (const auto& [name, content] : filesNow()) {
      SCOPED_TRACE(name);
      if (name == kInfo) {
        EXPECT_EQ(content, newInfo ? reference_.at(kInfo) : kEarlierInfo);
      } else if (name == kInfoReplacement) {
        EXPECT_TRUE(replacementMayStay) << "the new MY-INFO was left behind";
      } else if (auto it = reference_.find(name); it == reference_.end()) {
        ADD_FAILURE() << "a file that the run without faults does not write";
      } else {
        EXPECT_TRUE(it->second.starts_with(content)) << content;
        EXPECT_TRUE(content.empty() || content.ends_with("\r\n")) << "a piece of a line";
      }
    }
    EXPECT_TRUE(testing::fileExists(kInfo));
  }

  CurrentScratchDir scratch_{"faults"};
  std::map<std::string, std::string> reference_;
};

struct FaultCase {
  const char* name;
  int error;
  bool fromThenOn;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << c.name;
}

// The failure that a refusal gives is the same for every call with these
// errno values; for the others it depends on the call, within these.
const std::map<int, std::set<std::string>> kMessagesFor = {
    {EIO, {"Device I/O error"}},
    {EROFS, {"Permission denied"}},
    {EACCES, {"Path/File access error"}},
    {ENOMEM, {"Out of memory"}},
    {ENOSPC, {"File not found", "Too many files", "Disk full", "Path/File access error"}},
    {EMFILE, {"Too many files", "Path/File access error"}},
    {EINTR, {"File not found", "Too many files", "Path/File access error"}},
};

class EveryCallFailing : public RunUnderFaults, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(EveryCallFailing, EndsWhereItsFirstFailureLeadsWithWholeRecords) {
  const FaultCase& fault = GetParam();
  FaultFileSystem log;
  runWithoutFaults(log);
  const RunMap map(log.callLog());
  ASSERT_TRUE(map.complete());

  for (int n = 0; n < map.size(); ++n) {
    SCOPED_TRACE("call " + std::to_string(n + 1) + " of " + std::to_string(map.size()));
    prepare();
    FaultFileSystem fs;
    fs.failAny(n + 1, fault.error, fault.fromThenOn);
    std::string out;
    const int status = run(fs, out);
    const std::optional<Report> report = firstReport(out);
    EXPECT_EQ(fs.openDescriptors(), 0);

    const std::optional<int> decisive = fault.fromThenOn ? map.firstDecisive(n) : n;
    const Landing landing =
        decisive ? map.landing(*decisive) : Landing{Stage::PassedOver, int(kRecords.size())};
    Stage stage = landing.stage;
    // The system's lack of memory is the fatal stop "Out of memory" also
    // during the distribution. With every call failing, the dialogue that a
    // transfer leads to fails at once too, when it closes the list.
    if (stage == Stage::Distribution && fault.error == ENOMEM) stage = Stage::DistributionStop;
    if (stage == Stage::Distribution && fault.fromThenOn) stage = Stage::ListClose;

    if (stage == Stage::PassedOver || stage == Stage::Distribution) {
      EXPECT_EQ(status, stage == Stage::PassedOver ? 0 : 2) << out;
      EXPECT_FALSE(report) << out;
      EXPECT_NE(out.find("Is this information correct <Y/N>"), std::string::npos);
    } else {
      EXPECT_EQ(status, 1) << out;
      ASSERT_TRUE(report) << out;
      EXPECT_TRUE(kMessagesFor.at(fault.error).count(report->message)) << report->message;
      const std::map<Stage, std::set<std::string>> sections = {
          {Stage::HeaderPass, {"", "100"}},
          {Stage::FirstRecord, {"4"}},
          {Stage::DistributionStop, {"4", "30"}},
          {Stage::ListClose, {"50"}},
          {Stage::MyInfo, {"87"}},
          {Stage::MyInfoPlaced, {"87"}}};
      EXPECT_TRUE(sections.at(stage).count(report->section)) << out;
      if (stage == Stage::HeaderPass) {
        EXPECT_EQ(out.find("Do you want individual state files"), std::string::npos);
      }
    }
    EXPECT_EQ(recordsKept(), landing.recordsKept);
    const bool newInfo =
        stage == Stage::PassedOver || stage == Stage::Distribution || stage == Stage::MyInfoPlaced;
    expectWholeFiles(newInfo, fault.fromThenOn);
    if (::testing::Test::HasFailure()) break;  // one failing call tells enough
  }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, EveryCallFailing,
    ::testing::Values(
        FaultCase{"EIO_Once", EIO, false}, FaultCase{"EIO_FromThenOn", EIO, true},
        FaultCase{"ENOSPC_Once", ENOSPC, false}, FaultCase{"ENOSPC_FromThenOn", ENOSPC, true},
        FaultCase{"EACCES_Once", EACCES, false}, FaultCase{"EACCES_FromThenOn", EACCES, true},
        FaultCase{"EROFS_Once", EROFS, false}, FaultCase{"EROFS_FromThenOn", EROFS, true},
        FaultCase{"EMFILE_Once", EMFILE, false}, FaultCase{"EMFILE_FromThenOn", EMFILE, true},
        FaultCase{"EINTR_Once", EINTR, false}, FaultCase{"EINTR_FromThenOn", EINTR, true},
        FaultCase{"ENOMEM_Once", ENOMEM, false}, FaultCase{"ENOMEM_FromThenOn", ENOMEM, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The disk fills up in the middle of each write in turn: that write takes
// one byte only, and every later write finds the disk full. The byte is cut
// away again, so no file keeps a piece of a line; the run ends with "Disk
// full", at the latest when MY-INFO is written, and the earlier MY-INFO stays.
TEST_F(RunUnderFaults, DiskFillingUpInEachWriteLeavesWholeRecords) {
  FaultFileSystem log;
  runWithoutFaults(log);
  const RunMap map(log.callLog());
  ASSERT_TRUE(map.complete());

  int writes = 0;
  for (int n = 0; n < map.size(); ++n) {
    if (map.call(n).kind != FsCall::Pwrite) continue;
    ++writes;
    SCOPED_TRACE("write " + std::to_string(writes) + ", call " + std::to_string(n + 1));
    prepare();
    FaultFileSystem fs;
    fs.shortWrite(writes, 1);
    fs.fail(FsCall::Pwrite, writes + 1, ENOSPC, FaultFileSystem::kFromThenOn);
    std::string out;
    const int status = run(fs, out);
    const std::optional<Report> report = firstReport(out);
    EXPECT_EQ(fs.openDescriptors(), 0);

    const Landing landing = map.landing(n);
    EXPECT_EQ(status, 1) << out;
    ASSERT_TRUE(report) << out;
    EXPECT_EQ(report->message, "Disk full");
    // A transferred failure leads to the dialogue, whose MY-INFO then finds
    // the disk full.
    const std::map<Stage, std::set<std::string>> sections = {
        {Stage::HeaderPass, {"", "100"}}, {Stage::Distribution, {"87"}}, {Stage::MyInfo, {"87"}}};
    ASSERT_TRUE(sections.count(landing.stage));
    EXPECT_TRUE(sections.at(landing.stage).count(report->section)) << out;
    EXPECT_EQ(recordsKept(), landing.recordsKept);
    expectWholeFiles(false, false);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(writes, 60);
}

// Every allocation of a run fails in turn, once: the run ends with the
// fatal stop "Out of memory", never transferred, in a report or (where not
// even the console could be had) as the message alone, and the cause line
// tells the lack of memory. No file keeps a piece of a line.
TEST_F(RunUnderFaults, EveryAllocationFailingEndsWithOutOfMemoryAndWholeRecords) {
  runWithoutFaults(systemFileSystem());
  prepare();
  std::string out;
  ASSERT_EQ(run(systemFileSystem(), out, 0), 0);
  const long allocations = allocationCount;
  ASSERT_GT(allocations, 0);

  for (long n = 1; n <= allocations; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(allocations));
    prepare();
    testing::StandardErrorCapture errors;
    const int status = run(systemFileSystem(), out, n);
    const std::optional<Report> report = firstReport(out);
    EXPECT_NE(errors.text().find("memory"), std::string::npos) << errors.text();
    if (!report) {
      // Not even the console or the report could be had: the message
      // alone, after what the screens wrote before.
      EXPECT_EQ(status, 1);
      EXPECT_TRUE(out.ends_with("\r\nOut of memory\r\n")) << out;
    } else {
      EXPECT_EQ(status, 1) << out;
      EXPECT_EQ(report->message, "Out of memory");
    }
    recordsKept();
    expectWholeFiles(testing::readFile(kInfo) != kEarlierInfo, false);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace subforge

// SPDX-License-Identifier: MIT
#include "services/files/text_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/failures/failure_transfer.h"
#include "support/fault_file_system.h"
#include "support/raised_failure.h"
#include "support/run_files.h"

namespace subforge {
namespace {

using testing::CurrentScratchDir;
using testing::FaultFileSystem;
using testing::fileContent;
using testing::FsCall;
using testing::writeFile;

// Runs `operation`; returns the number of the failure it raised, or 0.
int failureOf(const std::function<void()>& operation) {
  const std::optional<RunEnd> failure = testing::raisedFailure(operation);
  return failure ? failure->number : 0;
}

// Each test runs in a scratch directory of its own as the current directory.
class TextFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    files.closeAll();
    EXPECT_EQ(fs.openDescriptors(), 0);
  }

  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(scratch_.path()))
      found.insert(entry.path().filename().string());
    return found;
  }

  // Reads every line of `name` as the distribution pass does, testing for the
  // end before each line; checks that a read past the end fails with 62.
  std::vector<std::string> readAll(const std::string& name) {
    files.open(name, 1, FileMode::Reading);
    std::vector<std::string> lines;
    while (!files.atEnd(1)) lines.push_back(files.readLine(1));
    EXPECT_EQ(failureOf([&] { files.readLine(1); }), 62);
    EXPECT_TRUE(files.isOpen(1));
    files.close(1);
    return lines;
  }

  // Declared first, so that it goes last, after the files are closed.
  CurrentScratchDir scratch_{"text-file"};
  FaultFileSystem fs;
  TextFile files{fs};
};

using Lines = std::vector<std::string>;

const std::string kMark = "\x1A";  // the end-of-file mark

TEST_F(TextFileTest, SplitsBytesIntoLines) {
  const std::string k511(511, 'x');
  const std::string k512(512, 'y');
  struct Case {
    const char* what;
    std::string bytes;
    Lines lines;
  };
  const Case cases[] = {
      {"empty file", "", {}},
      {"lines ending in CR LF", "A\r\nB\r\n", {"A", "B"}},
      {"last line without line end", "A\r\nB", {"A", "B"}},
      {"empty lines", "\r\n\r\nA\r\n", {"", "", "A"}},
      {"CR CR LF: an empty line between", std::string("A\r\r\nB\r\n"), {"A", "", "B"}},
      {"CR alone ends a line", "A\rB\r", {"A", "B"}},
      {"LF alone ends a line", "A\nB\nC\n", {"A", "B", "C"}},
      {"LF alone, last line without line end", "A\nB", {"A", "B"}},
      {"LF CR is one line end", "A\n\rB\n\r", {"A", "B"}},
      {"only one LF after CR is taken", "A\r\n\nB\r\n", {"A", "", "B"}},
      {"only one CR after LF is taken", "A\n\r\rB", {"A", "", "B"}},
      {"LF LF: an empty line between", "A\n\nB\n", {"A", "", "B"}},
      {"CR LF CR: the second CR starts a line end", "A\r\n\r\nB", {"A", "", "B"}},
      {"LF CR LF: a line end and an empty line", "A\n\r\nB", {"A", "", "B"}},
      {"mixed line ends", "A\r\nB\nC\rD\n\rE", {"A", "B", "C", "D", "E"}},
      {"mark ends the line and the file", "A" + kMark + "B\r\nC\r\n", {"A"}},
      {"mark at the start", kMark + "A\r\n", {}},
      {"mark after a line end", "A\r\n" + kMark + "\r\n", {"A"}},
      {"mark after CR", "A\r" + kMark + "B", {"A"}},
      {"NUL is dropped", std::string("A\0B\0\r\n\0", 7), {"AB", ""}},
      // The partner of a line end must come directly after it.
      {"NUL between CR and LF", std::string("A\r\0\nB", 5), {"A", "", "B"}},
      {"only NUL bytes", std::string("\0\0", 2), {""}},
      {"other bytes pass unchanged", "\t\xFF\x7F\x80 a\r\n", {"\t\xFF\x7F\x80 a"}},
      {"CR LF split by a refill", k511 + "\r\nB", {k511, "B"}},
      {"LF CR split by a refill", k511 + "\n\rB\r\n", {k511, "B"}},
      {"line across a refill", k512 + k512 + "Z\r\n", {k512 + k512 + "Z"}},
      {"mark just after a full buffer", k512 + kMark + "B", {k512}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("LIST", c.bytes);
    EXPECT_EQ(readAll("LIST"), c.lines);
  }
}

// The reader looks at eight bytes at a time for the bytes that end a line,
// end the file or are dropped: each must be found wherever it stands in a
// word, also among other bytes below 20h and bytes above 7Fh.
TEST_F(TextFileTest, FindsEveryLineEndMarkAndNulWhereverItStands) {
  const std::string fillers[] = {"abcdefghijklmnopqrstuvwxyz", "\t\x1F\xA0\xFF b\x01\x80\x7F\x19"};
  for (const std::string& filler : fillers) {
    for (std::size_t offset = 0; offset < 20; ++offset) {
      std::string before;
      while (before.size() < offset) before += filler[before.size() % filler.size()];
      for (char special : {'\r', '\n', '\0', '\x1A'}) {
        SCOPED_TRACE(::testing::Message() << "byte " << int(special) << " after " << offset);
        writeFile("LIST", before + special + "Z" + filler + "\r\n");
        Lines lines;
        if (special == '\0')
          lines = {before + "Z" + filler};
        else if (special == '\x1A')
          lines = offset == 0 ? Lines{} : Lines{before};
        else
          lines = {before, "Z" + filler};
        EXPECT_EQ(readAll("LIST"), lines);
      }
    }
  }
}

// A line longer than the longest text gives its first 32,767 characters; the
// rest of it is passed over up to its line end, so that no part of it can
// come back as a line of its own (a record in the station list).
TEST_F(TextFileTest, CutsOverlongLinesAndPassesOverTheirRest) {
  constexpr std::size_t kMax = TextFile::kMaxLine;
  const std::string a(kMax, 'a');
  struct Case {
    const char* what;
    std::string bytes;
    Lines lines;
  };
  const Case cases[] = {
      {"exactly the longest line", a + "\r\nB\r\n", {a, "B"}},
      {"one more", a + "b\r\nC", {a, "C"}},
      {"the rest looks like lines of records",
       a + "ALQX9EVIL\tTXQX8EVIL\r\nTXQX1\r\n",
       {a, "TXQX1"}},
      {"many times the longest line", a + a + a + "ccc\r\nD\r\n", {a, "D"}},
      {"rest ended by LF", a + "zz\nB\n", {a, "B"}},
      {"rest ended by LF CR", a + "zz\n\rB", {a, "B"}},
      {"rest ended by CR CR LF", a + "zz\r\r\nB", {a, "", "B"}},
      {"rest up to the end of the file", a + "zz", {a}},
      {"a full line, then the mark", a + kMark + "b", {a}},
      {"mark in the rest", a + "zz" + kMark + "\r\nB\r\n", {a}},
      {"NUL bytes do not count",
       a.substr(2) + std::string("\0\0xyz\r\nB", 8),
       {a.substr(2) + "xy", "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("LONG", c.bytes);
    EXPECT_EQ(readAll("LONG"), c.lines);
  }
}

TEST_F(TextFileTest, ReadsOnce512BytesAtATime) {
  writeFile("LIST", std::string(2000, 'x'));
  fs.reset();
  EXPECT_EQ(readAll("LIST").size(), 1u);
  // Four reads fill the buffer, a fifth finds the end.
  EXPECT_EQ(fs.calls(FsCall::Read), 5);
}

TEST_F(TextFileTest, ReadsInTheBlocksTheReaderAsksFor) {
  // 150,000 bytes in lines of 100: the lines at 65,536 and 131,072 bytes lie
  // across two blocks.
  Lines written;
  std::string list;
  for (int i = 0; i < 1500; ++i) {
    written.push_back(std::to_string(100000 + i) + std::string(92, 'a' + i % 26));
    list += written.back() + "\r\n";
  }
  writeFile("LIST", list);
  fs.reset();
  files.open("LIST", 1, FileMode::Reading, TextFile::kLongReadBlock);
  Lines read;
  std::string line;
  while (!files.atEnd(1)) {
    files.readLine(1, line);
    read.push_back(line);
  }
  files.close(1);
  EXPECT_EQ(read, written);
  // Two full blocks, the rest, and a read that finds the end.
  EXPECT_EQ(fs.calls(FsCall::Read), 4);
}

TEST_F(TextFileTest, RefusedReadLeavesTheChannelOpen) {
  writeFile("LIST", "A\r\nB\r\n");
  files.open("LIST", 1, FileMode::Reading);
  fs.fail(FsCall::Read, 1, EIO);
  EXPECT_EQ(failureOf([&] { files.atEnd(1); }), 57);
  EXPECT_TRUE(files.isOpen(1));
  EXPECT_EQ(files.readLine(1), "A");
  EXPECT_EQ(files.readLine(1), "B");
  EXPECT_TRUE(files.atEnd(1));
}

TEST_F(TextFileTest, WritesEachLineWithCrLfAndNeverWraps) {
  const std::string wide(700, 'w');
  files.open("OUT", 1, FileMode::Writing);
  for (const std::string& line : {std::string("A"), std::string(), wide, std::string("z")})
    files.writeLine(1, line);
  files.close(1);
  EXPECT_EQ(fileContent("OUT"), "A\r\n\r\n" + wide + "\r\nz\r\n");
}

TEST_F(TextFileTest, WritingEmptiesTheFileAtTheFirstTransfer) {
  writeFile("OUT", "OLD\r\n");
  files.open("OUT", 1, FileMode::Writing);
  files.writeLine(1, "NEW");
  // Until the buffer first reaches the file, the old content is still there.
  files.open("OUT", 2, FileMode::Reading);
  EXPECT_EQ(files.readLine(2), "OLD");
  files.close(2);
  files.close(1);
  EXPECT_EQ(fileContent("OUT"), "NEW\r\n");

  files.open("OUT", 1, FileMode::Writing);
  files.close(1);
  EXPECT_EQ(fileContent("OUT"), "");
}

TEST_F(TextFileTest, WritesOnce512BytesAtATime) {
  files.open("OUT", 1, FileMode::Writing);
  fs.reset();
  for (int i = 0; i < 10; ++i) files.writeLine(1, std::string(98, 'a' + i));  // 1000 bytes
  EXPECT_EQ(fs.calls(FsCall::Pwrite), 1);
  files.close(1);
  EXPECT_EQ(fs.calls(FsCall::Pwrite), 2);
  EXPECT_EQ(fs.calls(FsCall::Ftruncate), 1);
  EXPECT_EQ(fileContent("OUT")->size(), 1000u);
}

TEST_F(TextFileTest, AppendsAtTheFirstMarkOfTheLast128BytesOrAtTheEnd) {
  const std::string head(10, 'h');
  const std::string tail127(127, 't');
  const std::string big(5000, 'b');
  struct Case {
    const char* what;
    std::optional<std::string> before;
    std::string after;
  };
  // Each case appends the lines "N1" and "N2".
  const std::string added = "N1\r\nN2\r\n";
  const Case cases[] = {
      {"missing file is created", std::nullopt, added},
      {"empty file", "", added},
      {"after the last line", "H\r\n", "H\r\n" + added},
      {"in place of a final mark", "H\r\n" + kMark, "H\r\n" + added},
      {"over a mark and what follows it", "H\r\n" + kMark + "JUNK\r\n", "H\r\n" + added},
      {"at the first of two marks", "AB" + kMark + "C" + kMark, "AB" + added},
      {"only byte is a mark", kMark, added},
      {"mark 128 bytes before the end", head + kMark + tail127, head + added},
      {"mark 129 bytes before the end stays", head + kMark + "t" + tail127,
       head + kMark + "t" + tail127 + added},
      {"long file without mark", big, big + added},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("ST");
    if (c.before) writeFile("ST", *c.before);
    files.open("ST", 2, FileMode::Appending);
    files.writeLine(2, "N1");
    files.writeLine(2, "N2");
    files.close(2);
    EXPECT_EQ(fileContent("ST"), c.after);
  }
}

TEST_F(TextFileTest, AppendingNothingLeavesTheFileAsItWas) {
  writeFile("ST", "H\r\n" + kMark + "JUNK");
  files.open("ST", 2, FileMode::Appending);
  files.close(2);
  EXPECT_EQ(fileContent("ST"), "H\r\n" + kMark + "JUNK");
}

// The distribution pass appends one record per station with the station list
// open on channel 1; each append must cost no more than these calls, once
// the name has been looked at for the locks (the run looks at the 60 state
// files before the header pass). The lseek that gives the size also turns
// away a FIFO, a socket and a terminal; only a file found empty costs an
// fstat for its type.
TEST_F(TextFileTest, AppendCostsOpenLseekOnePreadOneWriteAndClose) {
  writeFile("LIST", "AL\r\n");
  writeFile("AL", std::string(300, 'a') + "\r\n");
  files.lockForRun("AL");
  files.open("LIST", 1, FileMode::Reading);
  fs.reset();
  files.open("AL", 2, FileMode::Appending);
  files.writeLine(2, "RECORD");
  files.close(2);
  EXPECT_EQ(fs.calls(FsCall::Open), 1);
  EXPECT_EQ(fs.calls(FsCall::Lseek), 1);
  EXPECT_EQ(fs.calls(FsCall::Fstat), 0);
  EXPECT_EQ(fs.calls(FsCall::Pread), 1);
  EXPECT_EQ(fs.calls(FsCall::Pwrite), 1);
  EXPECT_EQ(fs.calls(FsCall::Close), 1);
  EXPECT_EQ(fs.totalCalls(), 5);

  writeFile("NEW", "");
  files.lockForRun("NEW");
  fs.reset();
  files.open("NEW", 2, FileMode::Appending);
  files.writeLine(2, "RECORD");
  files.close(2);
  EXPECT_EQ(fs.calls(FsCall::Pread), 0);
  EXPECT_EQ(fs.calls(FsCall::Fstat), 1);  // an empty file's type
  EXPECT_EQ(fs.totalCalls(), 5);
}

// A name that was not locked before costs an open, an fstat and a flock
// more at its first open for appending, to lock it for the run, and never
// again; a plain file is locked as every other.
TEST_F(TextFileTest, FirstAppendOfANameLooksAtItOnce) {
  writeFile("LIST", "ZZ\r\n");
  writeFile("ZZ", "H\r\n");
  files.open("LIST", 1, FileMode::Reading);
  for (int expected : {8, 5, 5}) {
    fs.reset();
    files.open("ZZ", 2, FileMode::Appending);
    files.writeLine(2, "RECORD");
    files.close(2);
    EXPECT_EQ(fs.totalCalls(), expected);
  }
  EXPECT_EQ(fs.heldLocks(), 1);
  EXPECT_EQ(fileContent("ZZ"), "H\r\nRECORD\r\nRECORD\r\nRECORD\r\n");
}

TEST_F(TextFileTest, ChecksAndUpperCasesNames) {
  struct Case {
    std::string name;
    int failure;           // 0: opens
    const char* fileName;  // the file then created
  };
  const Case cases[] = {
      {"al", 0, "AL"},
      {"My-Info", 0, "MY-INFO"},
      {"states.txt", 0, "STATES.TXT"},
      {"a b", 0, "A B"},
      {"...", 0, "..."},
      {".hidden", 0, ".HIDDEN"},
      {"\xE4x", 0, "\xE4X"},
      {"", 52, nullptr},
      {"A*", 64, nullptr},
      {"?", 64, nullptr},
      {"\"Q\"", 64, nullptr},
      {"+", 64, nullptr},
      {",", 64, nullptr},
      {";", 64, nullptr},
      {"<", 64, nullptr},
      {"=", 64, nullptr},
      {">", 64, nullptr},
      {"[", 64, nullptr},
      {"]", 64, nullptr},
      {"|", 64, nullptr},
      {"TAB\t", 64, nullptr},
      {"\x1F", 64, nullptr},
      {std::string("A\0B", 3), 64, nullptr},
      {"/tmp/x", 64, nullptr},
      {"sub/x", 64, nullptr},
      {"..\\x", 64, nullptr},
      {"c:x", 64, nullptr},
      {"x:", 64, nullptr},
      {".", 64, nullptr},
      {"..", 64, nullptr},
      {std::string(300, 'n'), 64, nullptr},  // longer than the platform allows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureOf([&] { files.open(c.name, 1, FileMode::Writing); }), c.failure);
    EXPECT_EQ(files.isOpen(1), c.failure == 0);
    files.close(1);
    const std::set<std::string> expected =
        c.fileName ? std::set<std::string>{c.fileName} : std::set<std::string>{};
    EXPECT_EQ(names(), expected);
    if (c.fileName) std::filesystem::remove(scratch_ / c.fileName);
  }
}

TEST_F(TextFileTest, ChecksTheNameBeforeTheChannel) {
  writeFile("A", "");
  files.open("BUSY", 1, FileMode::Writing);
  struct Case {
    std::string name;
    int channel;
    int failure;
  };
  const Case cases[] = {
      {"", 300, 52},  {"*", 0, 64},  {"*", 1, 64}, {"A", 0, 52},
      {"A", 256, 52}, {"A", -1, 52}, {"A", 1, 55}, {"A", 255, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " on " + std::to_string(c.channel));
    EXPECT_EQ(failureOf([&] { files.open(c.name, c.channel, FileMode::Reading); }), c.failure);
  }
  EXPECT_TRUE(files.isOpen(1));
}

TEST_F(TextFileTest, RefusesAFileOpenOnAnotherChannelForWritingAndAppending) {
  struct Case {
    FileMode first, second;
    int failure;
  };
  const Case cases[] = {
      {FileMode::Reading, FileMode::Reading, 0},    {FileMode::Reading, FileMode::Writing, 55},
      {FileMode::Reading, FileMode::Appending, 55}, {FileMode::Writing, FileMode::Reading, 0},
      {FileMode::Writing, FileMode::Writing, 55},   {FileMode::Writing, FileMode::Appending, 55},
      {FileMode::Appending, FileMode::Reading, 0},  {FileMode::Appending, FileMode::Appending, 55},
  };
  writeFile("AL", "H\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.first) * 10 + static_cast<int>(c.second));
    files.open("AL", 1, c.first);
    // A lower-case name reaches the same file.
    EXPECT_EQ(failureOf([&] { files.open("al", 2, c.second); }), c.failure);
    EXPECT_TRUE(files.isOpen(1));
    EXPECT_EQ(files.isOpen(2), c.failure == 0);
    files.closeAll();
    writeFile("AL", "H\r\n");
  }
}

// The channels holding a file are followed as they open and close, on any
// channel number and also when a full disk ends a channel.
TEST_F(TextFileTest, FindsAFileHeldOpenOnAnyChannelUntilItIsClosed) {
  files.open("AL", 255, FileMode::Writing);
  EXPECT_EQ(failureOf([&] { files.open("al", 3, FileMode::Appending); }), 55);
  files.close(255);
  files.open("al", 3, FileMode::Appending);
  files.close(3);

  files.open("AL", 9, FileMode::Writing);
  fs.fail(FsCall::Pwrite, fs.calls(FsCall::Pwrite) + 1, ENOSPC);
  EXPECT_EQ(failureOf([&] { files.writeLine(9, std::string(600, 'x')); }), 61);
  EXPECT_FALSE(files.isOpen(9));
  files.open("AL", 4, FileMode::Appending);
  EXPECT_EQ(failureOf([&] { files.open("AL", 9, FileMode::Writing); }), 55);
  files.close(4);
}

TEST_F(TextFileTest, RefusesOperationsThatDoNotFitTheChannel) {
  writeFile("IN", "A\r\n");
  struct Case {
    const char* what;
    std::optional<FileMode> mode;  // of channel 1; none: free
    std::function<void(TextFile&)> operation;
    int failure;
  };
  const Case cases[] = {
      {"readLine on a free channel", std::nullopt, [](TextFile& f) { f.readLine(1); }, 52},
      {"atEnd on a free channel", std::nullopt, [](TextFile& f) { f.atEnd(1); }, 52},
      {"writeLine on a free channel", std::nullopt, [](TextFile& f) { f.writeLine(1, "x"); }, 52},
      {"close of a free channel", std::nullopt, [](TextFile& f) { f.close(1); }, 0},
      {"close of channel 0", std::nullopt, [](TextFile& f) { f.close(0); }, 52},
      {"readLine on channel 256", std::nullopt, [](TextFile& f) { f.readLine(256); }, 52},
      {"writeLine after close", FileMode::Writing,
       [](TextFile& f) {
         f.close(1);
         f.writeLine(1, "x");
       },
       52},
      {"writeLine when reading", FileMode::Reading, [](TextFile& f) { f.writeLine(1, "x"); }, 54},
      {"atEnd when writing", FileMode::Writing, [](TextFile& f) { f.atEnd(1); }, 54},
      {"atEnd when appending", FileMode::Appending, [](TextFile& f) { f.atEnd(1); }, 54},
      {"readLine when writing", FileMode::Writing, [](TextFile& f) { f.readLine(1); }, 62},
      {"readLine when appending", FileMode::Appending, [](TextFile& f) { f.readLine(1); }, 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.mode) files.open("IN", 1, *c.mode);
    EXPECT_EQ(failureOf([&] { c.operation(files); }), c.failure);
    files.closeAll();
    writeFile("IN", "A\r\n");
  }
}

// What each refusal of the file system becomes, and whether the channel is
// still open after it.
TEST_F(TextFileTest, MapsRefusalsToFailures) {
  enum class When { Open, Transfer, Close, Read };
  struct Case {
    const char* what;
    FileMode mode;
    When when;
    FsCall call;
    int error;  // 0: a short write
    int failure;
    bool stillOpen;
  };
  const FileMode R = FileMode::Reading, W = FileMode::Writing, A = FileMode::Appending;
  const Case cases[] = {
      {"read: missing file", R, When::Open, FsCall::Open, ENOENT, 53, false},
      {"read: not a directory", R, When::Open, FsCall::Open, ENOTDIR, 76, false},
      {"read: access", R, When::Open, FsCall::Open, EACCES, 75, false},
      {"read: not permitted", R, When::Open, FsCall::Open, EPERM, 75, false},
      {"read: lock", R, When::Open, FsCall::Open, EAGAIN, 70, false},
      {"read: busy", R, When::Open, FsCall::Open, EBUSY, 70, false},
      {"read: no handle", R, When::Open, FsCall::Open, EMFILE, 67, false},
      {"read: system table full", R, When::Open, FsCall::Open, ENFILE, 67, false},
      {"read: device", R, When::Open, FsCall::Open, EIO, 57, false},
      {"read: device without its device", R, When::Open, FsCall::Open, ENXIO, 75, false},
      {"read: no medium", R, When::Open, FsCall::Open, ENOMEDIUM, 71, false},
      {"read: memory", R, When::Open, FsCall::Open, ENOMEM, 7, false},
      {"read: name too long", R, When::Open, FsCall::Open, ENAMETOOLONG, 64, false},
      {"read: anything else", R, When::Open, FsCall::Open, EINVAL, 53, false},
      {"read: fstat", R, When::Open, FsCall::Fstat, EIO, 57, false},
      {"write: missing directory", W, When::Open, FsCall::Open, ENOENT, 76, false},
      {"write: access", W, When::Open, FsCall::Open, EACCES, 75, false},
      {"write: directory", W, When::Open, FsCall::Open, EISDIR, 75, false},
      {"write: read-only medium", W, When::Open, FsCall::Open, EROFS, 70, false},
      {"write: busy text", W, When::Open, FsCall::Open, ETXTBSY, 70, false},
      {"write: no room in directory", W, When::Open, FsCall::Open, ENOSPC, 67, false},
      {"write: quota", W, When::Open, FsCall::Open, EDQUOT, 67, false},
      {"write: no handle", W, When::Open, FsCall::Open, EMFILE, 67, false},
      {"write: FIFO without a reader", W, When::Open, FsCall::Open, ENXIO, 75, false},
      {"write: fstat", W, When::Open, FsCall::Fstat, ENOMEM, 7, false},
      {"write: anything else", W, When::Open, FsCall::Open, EINVAL, 67, false},
      {"append: access", A, When::Open, FsCall::Open, EACCES, 75, false},
      {"append: lock", A, When::Open, FsCall::Open, EWOULDBLOCK, 70, false},
      {"append: no room in directory", A, When::Open, FsCall::Open, ENOSPC, 67, false},
      {"append: anything else", A, When::Open, FsCall::Open, EINVAL, 75, false},
      {"append: size", A, When::Open, FsCall::Lseek, EIO, 57, false},
      {"append: cannot seek (a FIFO)", A, When::Open, FsCall::Lseek, ESPIPE, 75, false},
      {"append: not readable", A, When::Open, FsCall::Pread, EBADF, 75, false},
      {"append: device", A, When::Open, FsCall::Pread, EIO, 57, false},
      {"write: disk full", W, When::Transfer, FsCall::Pwrite, ENOSPC, 61, false},
      {"write: quota full", W, When::Transfer, FsCall::Pwrite, EDQUOT, 61, false},
      {"write: file too big", W, When::Transfer, FsCall::Pwrite, EFBIG, 61, false},
      {"write: short write", W, When::Transfer, FsCall::Pwrite, 0, 61, false},
      {"write: device", W, When::Transfer, FsCall::Pwrite, EIO, 57, true},
      {"write: access", W, When::Transfer, FsCall::Pwrite, EACCES, 75, true},
      {"write: lock", W, When::Transfer, FsCall::Pwrite, EAGAIN, 70, true},
      {"write: cut", W, When::Transfer, FsCall::Ftruncate, EIO, 57, true},
      {"append: disk full", A, When::Transfer, FsCall::Pwrite, ENOSPC, 61, false},
      {"append: device", A, When::Transfer, FsCall::Pwrite, EIO, 57, true},
      {"close: disk full", W, When::Close, FsCall::Pwrite, ENOSPC, 61, false},
      {"close: device", W, When::Close, FsCall::Pwrite, EIO, 57, false},
      {"close: short write", A, When::Close, FsCall::Pwrite, 0, 61, false},
      {"close: cut", W, When::Close, FsCall::Ftruncate, EROFS, 70, false},
      {"close: the close itself", W, When::Close, FsCall::Close, EIO, 57, false},
      {"close: late disk full", A, When::Close, FsCall::Close, ENOSPC, 61, false},
      {"read: device", R, When::Read, FsCall::Read, EIO, 57, true},
      {"read: directory", R, When::Read, FsCall::Read, EISDIR, 75, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("F", "OLD\r\n");
    fs.reset();
    auto inject = [&] {
      if (c.error == 0)
        fs.shortWrite(fs.calls(c.call) + 1, 1);
      else
        fs.fail(c.call, fs.calls(c.call) + 1, c.error);
    };
    if (c.when == When::Open) inject();
    int failure = failureOf([&] {
      files.open("F", 1, c.mode);
      if (c.when != When::Open) inject();
      if (c.when == When::Transfer) files.writeLine(1, std::string(600, 'x'));
      if (c.when == When::Close) {
        files.writeLine(1, "x");
        files.close(1);
      }
      if (c.when == When::Read) files.atEnd(1);
    });
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(files.isOpen(1), c.stillOpen);
    // Besides the lock that the first open took for the run.
    EXPECT_EQ(fs.openDescriptors() - fs.heldLocks(), c.stillOpen ? 1 : 0);
    fs.reset();
    files.closeAll();
  }
}

TEST_F(TextFileTest, RefusesToOpenADirectoryAsAFile) {
  std::filesystem::create_directory("DIR");
  for (FileMode mode : {FileMode::Reading, FileMode::Writing, FileMode::Appending}) {
    SCOPED_TRACE(static_cast<int>(mode));
    EXPECT_EQ(failureOf([&] { files.open("dir", 1, mode); }), 75);
    EXPECT_FALSE(files.isOpen(1));
  }
}

// A station list or a state file past 2 and 4 GiB (sparse here, so that it
// takes no room) is read and appended to like a small one, on 32-bit
// machines too, whose file offsets must then be 64 bits wide.
TEST_F(TextFileTest, ReadsAndAppendsFilesPast4GiB) {
  const std::uintmax_t size = std::uintmax_t{5} << 30;
  writeFile("BIG", "FIRST\r\n");
  std::error_code error;
  std::filesystem::resize_file("BIG", size, error);
  if (error) GTEST_SKIP() << "no sparse file of 5 GiB here: " << error.message();

  files.open("BIG", 1, FileMode::Reading);
  EXPECT_EQ(files.readLine(1), "FIRST");
  files.close(1);

  files.open("BIG", 2, FileMode::Appending);
  files.writeLine(2, "N1");
  files.close(2);
  EXPECT_EQ(std::filesystem::file_size("BIG"), size + 4);
  std::ifstream in("BIG", std::ios::binary);
  in.seekg(static_cast<std::streamoff>(size) - 2);
  std::string tail(6, '?');
  in.read(tail.data(), 6);
  EXPECT_EQ(tail, std::string("\0\0N1\r\n", 6));
}

// A line that spans two transfers: when the second fails, the file is cut
// back to the end of the last whole line, and a full disk frees the channel.
TEST_F(TextFileTest, DiskFullCutsBackToTheLastWholeLineAndFreesTheChannel) {
  files.open("OUT", 1, FileMode::Writing);
  fs.fail(FsCall::Pwrite, 2, ENOSPC);
  const std::string line(300, 'l');
  int failure = failureOf([&] {
    for (int i = 0; i < 4; ++i) files.writeLine(1, line);
  });
  EXPECT_EQ(failure, 61);
  EXPECT_FALSE(files.isOpen(1));
  EXPECT_EQ(fileContent("OUT"), line + "\r\n");
  files.open("OUT", 1, FileMode::Appending);  // the channel is free again
}

// Whatever part of a write fails, the file holds what it held before the
// line that could not be completed: whole lines only, the earlier ones all
// there.
TEST_F(TextFileTest, FailedWriteLeavesTheFileAsItWasBeforeThatLine) {
  const std::string head = "HEAD\r\n";
  const std::string l300(300, 'a');
  const std::string l700(700, 'b');
  struct Case {
    const char* what;
    FileMode mode;
    std::vector<std::string> lines;  // written, then the channel is closed
    int failingPwrite;               // counted from the open
    int error;                       // 0: a short write of 3 bytes
    int failure;
    std::string after;
  };
  const FileMode W = FileMode::Writing, A = FileMode::Appending;
  const Case cases[] = {
      {"append, refused at close", A, {"R1"}, 1, EIO, 57, head},
      {"append, disk full at close", A, {"R1"}, 1, ENOSPC, 61, head},
      {"append, short write at close", A, {"R1", "R2"}, 1, 0, 61, head},
      {"append over a mark, short write", A, {"R1"}, 1, 0, 61, head},
      {"append, line across transfers, second refused",
       A,
       {"R1", l700},
       2,
       EIO,
       57,
       head + "R1\r\n"},
      {"append, line across transfers, second short", A, {l700}, 2, 0, 61, head},
      {"write, first transfer short", W, {l300, l300}, 1, 0, 61, ""},
      {"write, close short", W, {l300, l300}, 2, 0, 61, l300 + "\r\n"},
      {"write, close refused", W, {l300, "x", l300}, 2, EACCES, 75, l300 + "\r\nx\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("F", std::string(c.what).find("mark") != std::string::npos ? head + kMark : head);
    fs.reset();
    if (c.error == 0)
      fs.shortWrite(c.failingPwrite, 3);
    else
      fs.fail(FsCall::Pwrite, c.failingPwrite, c.error);
    int failure = failureOf([&] {
      files.open("F", 1, c.mode);
      for (const std::string& line : c.lines) files.writeLine(1, line);
      files.close(1);
    });
    EXPECT_EQ(failure, c.failure);
    failureOf([&] { files.closeAll(); });
    EXPECT_EQ(fileContent("F"), c.after);
  }
}

// A refused transfer during writeLine leaves the channel open; the line that
// could not be written is dropped, the whole lines before it stay buffered,
// and what is written next follows them.
TEST_F(TextFileTest, RefusedTransferDropsTheLineAndKeepsTheChannelOpen) {
  writeFile("OUT", "H\r\n");
  files.open("OUT", 1, FileMode::Appending);
  files.writeLine(1, "first");
  fs.fail(FsCall::Pwrite, 1, EIO);
  EXPECT_EQ(failureOf([&] { files.writeLine(1, std::string(600, 'l')); }), 57);
  ASSERT_TRUE(files.isOpen(1));
  EXPECT_EQ(fileContent("OUT"), "H\r\n");
  files.writeLine(1, "next");
  files.close(1);
  EXPECT_EQ(fileContent("OUT"), "H\r\nfirst\r\nnext\r\n");
}

TEST_F(TextFileTest, PathNotFoundWhenTheCurrentDirectoryIsGone) {
  std::filesystem::create_directory("sub");
  writeFile("sub/IN", "A\r\n");
  ASSERT_EQ(chdir("sub"), 0);
  files.open("IN", 1, FileMode::Reading);
  std::filesystem::remove(scratch_ / "sub" / "IN");
  std::filesystem::remove(scratch_ / "sub");
  // With a channel open the directory is known already; the opens find it gone.
  EXPECT_EQ(failureOf([&] { files.open("NEW", 2, FileMode::Reading); }), 76);
  EXPECT_EQ(failureOf([&] { files.open("NEW", 2, FileMode::Writing); }), 76);
  EXPECT_EQ(failureOf([&] { files.open("NEW", 2, FileMode::Appending); }), 76);
  files.close(1);
  // With none open, the directory is looked up afresh and found missing.
  EXPECT_EQ(failureOf([&] { files.open("NEW", 1, FileMode::Reading); }), 76);
  EXPECT_FALSE(files.isOpen(1));
  ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
}

TEST_F(TextFileTest, OpensInTheDirectoryCurrentWhenNoChannelIsOpen) {
  std::filesystem::create_directory("sub");
  files.open("A", 1, FileMode::Writing);
  files.close(1);
  ASSERT_EQ(chdir("sub"), 0);
  files.open("B", 1, FileMode::Writing);
  files.close(1);
  ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
  EXPECT_TRUE(std::filesystem::exists(scratch_ / "A"));
  EXPECT_TRUE(std::filesystem::exists(scratch_ / "sub" / "B"));
}

TEST_F(TextFileTest, CloseAllClosesEveryChannelAndStopsAtTheFirstFailure) {
  for (int channel : {1, 2, 3}) {
    const char digit = static_cast<char>('0' + channel);
    files.open(std::string{'F', digit}, channel, FileMode::Writing);
    files.writeLine(channel, "line " + std::to_string(channel));
  }
  fs.fail(FsCall::Pwrite, 2, ENOSPC);
  EXPECT_EQ(failureOf([&] { files.closeAll(); }), 61);
  EXPECT_FALSE(files.isOpen(1));
  EXPECT_FALSE(files.isOpen(2));
  EXPECT_TRUE(files.isOpen(3));
  files.closeAll();
  EXPECT_FALSE(files.isOpen(3));
  EXPECT_EQ(fileContent("F1"), "line 1\r\n");
  EXPECT_EQ(fileContent("F2"), "");
  EXPECT_EQ(fileContent("F3"), "line 3\r\n");
}

TEST_F(TextFileTest, DestructionWritesWhatIsStillBuffered) {
  {
    TextFile other{fs};
    other.open("OUT", 1, FileMode::Writing);
    other.writeLine(1, "kept");
  }
  EXPECT_EQ(fileContent("OUT"), "kept\r\n");
}

// Every call of a write and an append fails in turn, once and from then on:
// whatever fails, no descriptor is left open, the failure is a device error,
// and the file holds a prefix of what was to be written.
TEST_F(TextFileTest, SurvivesAFailureAtEveryCall) {
  const std::string line(400, 'q');
  struct Scenario {
    const char* what;
    FileMode mode;
    std::string before;
  };
  const Scenario scenarios[] = {{"write", FileMode::Writing, "OLD CONTENT\r\n"},
                                {"append", FileMode::Appending, "HEAD\r\n" + kMark}};
  for (const Scenario& s : scenarios) {
    const std::string kept = s.mode == FileMode::Writing ? "" : "HEAD\r\n";
    const std::string full = kept + line + "\r\n" + line + "\r\n" + line + "\r\n";
    for (bool fromThenOn : {FaultFileSystem::kOnce, FaultFileSystem::kFromThenOn}) {
      bool completed = false;
      for (int n = 1; !completed && n < 50; ++n) {
        SCOPED_TRACE(std::string(s.what) + " failing at call " + std::to_string(n) +
                     (fromThenOn ? " and on" : ""));
        writeFile("F", s.before);
        fs.reset();
        fs.failAny(n, EIO, fromThenOn);
        int failure = failureOf([&] {
          files.open("F", 1, s.mode);
          for (int i = 0; i < 3; ++i) files.writeLine(1, line);
          files.close(1);
        });
        // Closing everything gives up the run's lock on the file too.
        while (failureOf([&] { files.closeAll(); }) != 0) {
        }
        EXPECT_EQ(fs.openDescriptors(), 0);
        std::string content = fileContent("F").value_or("<missing>");
        if (failure == 0) {
          completed = true;
          EXPECT_EQ(content, full);
        } else {
          EXPECT_TRUE(failure == 57 || failure == 75) << failure;
          EXPECT_TRUE(content == s.before || full.starts_with(content)) << content.size();
        }
      }
      EXPECT_TRUE(completed);
    }
  }
}

}  // namespace
}  // namespace subforge

namespace subforge {
namespace {

std::string causeLineOf(const std::function<void()>& operation) {
  const std::optional<RunEnd> failure = testing::raisedFailure(operation);
  if (!failure) return "";
  std::array<char, FailureCause::kLineRoom> line;
  return {line.data(), failure->cause.formatLine("subforge", "(no cause)", line)};
}

// Every failure of the file layer names its file, what was tried and the
// system's message, or the program's own reason.
TEST_F(TextFileTest, FailuresCarryTheirCause) {
  writeFile("LIST", "AL\r\n");
  writeFile("XE", "H\r\n");
  struct Case {
    const char* what;
    FsCall call;
    int error;  // 0: a write of one byte, then none
    std::function<void(TextFile&)> operation;
    const char* line;
  };
  const auto appendXe = [](TextFile& f) {
    f.open("XE", 2, FileMode::Appending);
    f.writeLine(2, "RECORD");
    f.close(2);
  };
  const Case cases[] = {
      {"append, disk full", FsCall::Pwrite, ENOSPC, appendXe,
       "subforge: XE: cannot append: No space left on device\n"},
      {"append, taken in part", FsCall::Pwrite, 0, appendXe,
       "subforge: XE: cannot append: No space left on device\n"},
      {"append, open", FsCall::Open, EMFILE, appendXe,
       "subforge: XE: cannot open for appending: Too many open files\n"},
      {"write, close", FsCall::Close, EIO,
       [](TextFile& f) {
         f.open("AL", 2, FileMode::Writing);
         f.close(2);
       },
       "subforge: AL: cannot close: Input/output error\n"},
      {"read", FsCall::Read, EIO,
       [](TextFile& f) {
         f.open("LIST", 1, FileMode::Reading);
         f.atEnd(1);
       },
       "subforge: LIST: cannot read: Input/output error\n"},
      {"missing list", FsCall::Open, ENOENT,
       [](TextFile& f) { f.open("STATES.TXT", 1, FileMode::Reading); },
       "subforge: STATES.TXT: cannot open for reading: No such file or directory\n"},
      {"a code that is no file name", FsCall::Open, 0,
       [](TextFile& f) { f.open("Z*", 2, FileMode::Appending); },
       "subforge: Z*: refused: a name with a character that a file name may not hold\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs.reset();
    if (c.error != 0)
      fs.fail(c.call, 1, c.error);
    else if (c.call == FsCall::Pwrite)
      fs.shortWrite(1, 1);
    TextFile files2{fs};
    EXPECT_EQ(causeLineOf([&] { c.operation(files2); }), c.line);
    files2.closeAll();
  }
  EXPECT_EQ(fileContent("XE"), "H\r\n");
}

// A write that the disk takes in part goes on with the rest: the write of
// the rest names what stopped the first (no room, the file-size limit, the
// quota), and the file keeps only whole lines; when the rest goes through,
// nothing has failed.
TEST_F(TextFileTest, WriteTakenInPartNamesWhatStoppedIt) {
  struct Case {
    int error;  // of the write of the rest; 0: it goes through
    int failure;
    const char* line;
    const char* after;
  };
  const Case cases[] = {
      {ENOSPC, 61, "subforge: F: cannot append: No space left on device\n", "H\r\n"},
      {EFBIG, 61, "subforge: F: cannot append: File too large\n", "H\r\n"},
      {EDQUOT, 61, "subforge: F: cannot append: Disk quota exceeded\n", "H\r\n"},
      {0, 0, "", "H\r\nRECORD\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    writeFile("F", "H\r\n");
    fs.reset();
    fs.shortWrite(1, 3, c.error);
    const auto append = [&] {
      files.open("F", 2, FileMode::Appending);
      files.writeLine(2, "RECORD");
      files.close(2);
    };
    if (c.failure == 0) {
      append();
    } else {
      EXPECT_EQ(failureOf(append), c.failure);
      writeFile("F", "H\r\n");
      fs.reset();
      fs.shortWrite(1, 3, c.error);
      EXPECT_EQ(causeLineOf(append), c.line);
    }
    EXPECT_EQ(fileContent("F"), c.after);
    EXPECT_EQ(fs.openDescriptors(), fs.heldLocks());
  }
}

// A replacement reaches the disk before it takes the old file's place:
// fdatasync of the new file before the rename, fsync of the directory
// after it.
TEST_F(TextFileTest, ReplacementIsFlushedBeforeTheRenameAndItsDirectoryAfter) {
  writeFile("MY-INFO", "old\r\n");
  files.open("MY-INFO", 1, FileMode::Replacing);
  files.writeLine(1, "new");
  fs.reset();
  files.close(1);
  std::vector<FsCall> kinds;
  std::vector<std::string> about;
  for (const testing::LoggedCall& call : fs.callLog()) {
    kinds.push_back(call.kind);
    about.push_back(call.file);
  }
  EXPECT_EQ(kinds,
            (std::vector<FsCall>{FsCall::Pwrite, FsCall::Fdatasync, FsCall::Close, FsCall::Rename,
                                 FsCall::Open, FsCall::Fsync, FsCall::Close}));
  EXPECT_EQ(about[1], "MY-INFO.NEW");
  EXPECT_EQ(about[5], ".");
  EXPECT_EQ(fileContent("MY-INFO"), "new\r\n");
}

// A flush that fails is a failure of the write, numbered as a buffer write
// that meets the same refusal. Before the rename the earlier file stays and
// the new one goes; a failing flush of the directory comes after the
// rename, with the new file in place. A file system that cannot flush a
// directory (EINVAL) is no failure.
TEST_F(TextFileTest, FailingFlushIsAFailureOfTheWrite) {
  struct Case {
    FsCall call;
    int error;
    int failure;
    const char* content;  // of MY-INFO afterwards
    const char* line;
  };
  const Case cases[] = {
      {FsCall::Fdatasync, EIO, 57, "old\r\n",
       "subforge: MY-INFO: cannot flush to the disk: Input/output error\n"},
      {FsCall::Fdatasync, ENOSPC, 61, "old\r\n",
       "subforge: MY-INFO: cannot flush to the disk: No space left on device\n"},
      {FsCall::Fsync, EIO, 57, "new\r\n",
       "subforge: MY-INFO: cannot flush its directory to the disk: Input/output error\n"},
      {FsCall::Fsync, EINVAL, 0, "new\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    writeFile("MY-INFO", "old\r\n");
    fs.reset();
    fs.fail(c.call, 1, c.error);
    files.open("MY-INFO", 1, FileMode::Replacing);
    files.writeLine(1, "new");
    const std::optional<RunEnd> failure = testing::raisedFailure([&] { files.close(1); });
    EXPECT_EQ(failure ? failure->number : 0, c.failure);
    if (failure) {
      std::array<char, FailureCause::kLineRoom> line;
      EXPECT_EQ(std::string(line.data(), failure->cause.formatLine("subforge", "", line)), c.line);
    }
    EXPECT_FALSE(files.isOpen(1));
    EXPECT_EQ(fileContent("MY-INFO"), c.content);
    EXPECT_EQ(names(), (std::set<std::string>{"MY-INFO"}));
  }
}

}  // namespace
}  // namespace subforge

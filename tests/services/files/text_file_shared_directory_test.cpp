// SPDX-License-Identifier: MIT
// Text files in a directory that other accounts may write: symbolic links
// are followed only when they are the user's own (or root's), files that are
// not regular files are refused without waiting, a name opened for reading
// is found ignoring letter case, and a replacement keeps the earlier file
// whole until the new one is complete.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "services/failures/failure_transfer.h"
#include "services/files/text_file.h"
#include "support/fault_file_system.h"
#include "support/raised_failure.h"
#include "support/run_files.h"

namespace subforge {
namespace {

namespace fs = std::filesystem;
using testing::CurrentScratchDir;
using testing::FaultFileSystem;
using testing::fileContent;
using testing::FsCall;
using testing::writeFile;

constexpr uid_t kOtherUser = 65534;
constexpr const char* kNeedsRoot = "giving a link to another owner needs root";

int failureOf(const std::function<void()>& operation) {
  const std::optional<RunEnd> failure = testing::raisedFailure(operation);
  return failure ? failure->number : 0;
}

// A run is killed by SIGALRM if an open waits: a test that would hang fails.
class NoWaiting {
 public:
  NoWaiting() { alarm(10); }
  ~NoWaiting() { alarm(0); }
};

// The current directory is scratch/work; files "outside" it lie in scratch.
class SharedDirectoryTest : public ::testing::Test {
 protected:
  // What stays open after closeAll() is the locks on linked files, kept
  // for the run.
  void TearDown() override {
    files.closeAll();
    EXPECT_EQ(fs.openDescriptors(), fs.heldLocks());
  }

  fs::path outside(const std::string& name) const { return scratch_ / name; }

  // A symbolic link `name` in the current directory with content `target`,
  // owned by `owner` when given (false when that cannot be done).
  static bool makeLink(const std::string& target, const std::string& name,
                       std::optional<uid_t> owner = std::nullopt) {
    if (symlink(target.c_str(), name.c_str()) != 0) return false;
    return !owner || lchown(name.c_str(), *owner, *owner) == 0;
  }

  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(scratch_ / "work"))
      found.insert(entry.path().filename().string());
    return found;
  }

  // Whether `path` was handed to an open (or a rename) since the last reset.
  bool reached(const std::string& path) const {
    for (const testing::LoggedCall& call : fs.callLog())
      if (call.file == path) return true;
    return false;
  }

  CurrentScratchDir scratch_{"shared", "work"};
  FaultFileSystem fs;
  TextFile files{fs};
};

const FileMode kOpenModes[] = {FileMode::Reading, FileMode::Writing, FileMode::Appending};

// Links that the user made on purpose keep working in every mode, also when
// they lead nowhere yet (writing and appending then create the file they
// name), through several links, and with a content relative to the link.
TEST_F(SharedDirectoryTest, OwnLinksAreFollowed) {
  fs::create_directory(outside("dir"));
  writeFile(outside("dir/LIST"), "A\r\nB\r\n");
  ASSERT_TRUE(makeLink("../dir/LIST", "IN"));
  ASSERT_TRUE(makeLink("IN", "IN2"));  // a link to a link
  for (const char* name : {"IN", "IN2"}) {
    SCOPED_TRACE(name);
    files.open(name, 1, FileMode::Reading);
    EXPECT_EQ(files.readLine(1), "A");
    files.close(1);
  }

  writeFile(outside("dir/AL"), "H\r\n");
  ASSERT_TRUE(makeLink(outside("dir/AL").string(), "AL"));  // absolute
  files.open("AL", 2, FileMode::Appending);
  files.writeLine(2, "R");
  files.close(2);
  EXPECT_EQ(fileContent(outside("dir/AL")), "H\r\nR\r\n");
  files.open("AL", 2, FileMode::Writing);
  files.writeLine(2, "NEW");
  files.close(2);
  EXPECT_EQ(fileContent(outside("dir/AL")), "NEW\r\n");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status("AL")));

  ASSERT_TRUE(makeLink("../dir/TX", "TX"));  // leads nowhere yet
  files.open("TX", 2, FileMode::Appending);
  files.writeLine(2, "R");
  files.close(2);
  EXPECT_EQ(fileContent(outside("dir/TX")), "R\r\n");

  // Through an own link to a directory, and back out of it with "..".
  ASSERT_TRUE(makeLink("../dir", "DIR"));
  ASSERT_TRUE(makeLink("DIR/../dir/./TX", "TX2"));
  files.open("TX2", 2, FileMode::Appending);
  files.writeLine(2, "S");
  files.close(2);
  EXPECT_EQ(fileContent(outside("dir/TX")), "R\r\nS\r\n");
}

// A link of another account is refused with 75 in every mode, before
// anything is opened through it: the file it names is neither changed nor
// created, and the link stays as it was.
TEST_F(SharedDirectoryTest, LinksOfAnotherOwnerAreRefusedBeforeAnythingIsOpened) {
  writeFile(outside("victim"), "precious\r\n");
  if (!makeLink("../victim", "AL", kOtherUser)) GTEST_SKIP() << kNeedsRoot;
  ASSERT_TRUE(makeLink("../new", "TX", kOtherUser));
  // A link of the user's own that leads to a link of another account.
  ASSERT_TRUE(makeLink("TX", "MINE"));
  for (const char* name : {"AL", "TX", "MINE"}) {
    for (FileMode mode : kOpenModes) {
      SCOPED_TRACE(std::string(name) + " mode " + std::to_string(static_cast<int>(mode)));
      fs.reset();
      EXPECT_EQ(failureOf([&] { files.open(name, 1, mode); }), 75);
      EXPECT_FALSE(files.isOpen(1));
      EXPECT_FALSE(reached("../victim") || reached("../new"));
    }
  }
  EXPECT_EQ(fileContent(outside("victim")), "precious\r\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside("new"))));
  EXPECT_EQ(fs::read_symlink("AL"), "../victim");
  EXPECT_EQ(names(), (std::set<std::string>{"AL", "TX", "MINE"}));
}

// The same holds for every link on the way of an own link's content: a
// directory that another account has placed as a link where that content
// passes is not followed, in any mode nor for a replacement.
TEST_F(SharedDirectoryTest, LinkOfAnotherOwnerOnTheWayOfAnOwnLinkIsRefused) {
  fs::create_directory(outside("elsewhere"));
  ASSERT_TRUE(makeLink("sub/AL.DAT", "AL"));
  ASSERT_TRUE(makeLink("./sub/../sub/INFO", "MY-INFO"));
  if (!makeLink(outside("elsewhere").string(), "sub", kOtherUser)) GTEST_SKIP() << kNeedsRoot;
  for (FileMode mode : {FileMode::Reading, FileMode::Writing, FileMode::Appending}) {
    SCOPED_TRACE("mode " + std::to_string(static_cast<int>(mode)));
    EXPECT_EQ(failureOf([&] { files.open("AL", 1, mode); }), 75);
  }
  EXPECT_EQ(failureOf([&] { files.open("MY-INFO", 1, FileMode::Replacing); }), 75);
  EXPECT_TRUE(fs::is_empty(outside("elsewhere")));
  EXPECT_EQ(names(), (std::set<std::string>{"AL", "MY-INFO", "sub"}));
}

// Passes calls on, but replaces the entry `name` with `swap` just before the
// first time a link is looked at, as another account racing the program
// would.
class RacingFileSystem : public FaultFileSystem {
 public:
  RacingFileSystem(std::string name, std::string swap)
      : name_(std::move(name)), swap_(std::move(swap)) {}
  int open(const std::string& path, int flags, mode_t mode) override {
    if ((flags & O_PATH) && !swapped_) {
      swapped_ = true;
      std::rename(swap_.c_str(), name_.c_str());
    }
    return FaultFileSystem::open(path, flags, mode);
  }

 private:
  std::string name_, swap_;
  bool swapped_ = false;
};

// The owner checked is always that of the link whose content is followed:
// a link swapped in between the two looks is checked itself, and an entry
// that is no longer a link is opened afresh by the same rules.
TEST_F(SharedDirectoryTest, LinkSwappedDuringTheCheckIsCheckedItself) {
  writeFile(outside("victim"), "precious\r\n");
  writeFile(outside("mine"), "M\r\n");
  ASSERT_TRUE(makeLink("../mine", "AL"));
  if (!makeLink("../victim", "SWAP", kOtherUser)) GTEST_SKIP() << kNeedsRoot;
  {
    RacingFileSystem racing("AL", "SWAP");
    TextFile racedFiles(racing);
    EXPECT_EQ(failureOf([&] { racedFiles.open("AL", 1, FileMode::Writing); }), 75);
    EXPECT_EQ(racing.openDescriptors(), 0);
  }
  EXPECT_EQ(fileContent(outside("victim")), "precious\r\n");

  fs::remove("AL");
  ASSERT_TRUE(makeLink("../mine", "AL"));
  writeFile("PLAIN", "P\r\n");
  {
    RacingFileSystem racing("AL", "PLAIN");
    TextFile racedFiles(racing);
    racedFiles.open("AL", 1, FileMode::Reading);
    EXPECT_EQ(racedFiles.readLine(1), "P");
    racedFiles.close(1);
  }
}

// Whether this system can open a path following no link on its way
// (openat2); an emulator in between may not have the call.
bool canOpenFollowingNoLink() {
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
  if (fd >= 0) close(static_cast<int>(fd));
  return fd >= 0;
#else
  return false;
#endif
}

// Passes calls on; once the entry `watched` has been looked at (O_PATH),
// runs `race` once, as another account racing the program would.
class RaceAfterLookFileSystem : public FaultFileSystem {
 public:
  RaceAfterLookFileSystem(std::string watched, std::function<void()> race)
      : watched_(std::move(watched)), race_(std::move(race)) {}
  int open(const std::string& path, int flags, mode_t mode) override {
    const int fd = FaultFileSystem::open(path, flags, mode);
    if ((flags & O_PATH) && path == watched_ && race_) std::exchange(race_, nullptr)();
    return fd;
  }

 private:
  std::string watched_;
  std::function<void()> race_;
};

// A directory on the way of an own link's content that another account
// replaces with a link of its own right after the check is not followed
// either: the open that follows resolves no link on the way.
TEST_F(SharedDirectoryTest, DirectoryReplacedByALinkAfterItsCheckIsNotFollowed) {
  if (!canOpenFollowingNoLink()) GTEST_SKIP() << "this system cannot open without following links";
  fs::create_directory(outside("elsewhere"));
  ASSERT_TRUE(makeLink("sub/AL.DAT", "AL"));
  ASSERT_TRUE(makeLink("sub/INFO", "MY-INFO"));
  for (FileMode mode : {FileMode::Writing, FileMode::Appending, FileMode::Replacing}) {
    SCOPED_TRACE("mode " + std::to_string(static_cast<int>(mode)));
    fs::remove_all("sub");
    fs::remove_all("sub.old");
    fs::create_directory("sub");
    if (!makeLink(outside("elsewhere").string(), "SWAP", kOtherUser)) GTEST_SKIP() << kNeedsRoot;
    RaceAfterLookFileSystem racing("sub", [] {
      fs::rename("sub", "sub.old");
      fs::rename("SWAP", "sub");
    });
    TextFile racedFiles(racing);
    const char* name = mode == FileMode::Replacing ? "MY-INFO" : "AL";
    EXPECT_EQ(failureOf([&] { racedFiles.open(name, 1, mode); }), 75);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status("sub"))) << "the race did not run";
    EXPECT_EQ(racing.openDescriptors(), 0);
    EXPECT_TRUE(fs::is_empty(outside("elsewhere")));
  }
}

// FIFOs, sockets, devices and directories are refused with 75 in every mode,
// and no open waits for a reader or a writer; nothing is written to them.
TEST_F(SharedDirectoryTest, FilesThatAreNotRegularFilesAreRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo("FIFO", 0666), 0);
  // A FIFO that someone reads: an open for writing would succeed.
  ASSERT_EQ(mkfifo("READ", 0666), 0);
  const int reader = ::open("READ", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int socketFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(socketFd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "SOCK");
  ASSERT_EQ(bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_TRUE(makeLink("/dev/null", "DEV"));   // a device, through the user's own link
  ASSERT_TRUE(makeLink("/dev/zero", "ZERO"));  // one that reads without end
  fs::create_directory("DIR");

  NoWaiting guard;
  for (const char* name : {"FIFO", "READ", "SOCK", "DEV", "ZERO", "DIR"}) {
    for (FileMode mode : kOpenModes) {
      SCOPED_TRACE(std::string(name) + " mode " + std::to_string(static_cast<int>(mode)));
      EXPECT_EQ(failureOf([&] { files.open(name, 1, mode); }), 75);
      EXPECT_FALSE(files.isOpen(1));
    }
  }
  char byte;
  EXPECT_LE(::read(reader, &byte, 1), 0);  // nothing was written into it
  ::close(reader);
  ::close(socketFd);
}

// A name opened for reading that no entry bears exactly is found ignoring
// letter case, when exactly one entry matches it so; the exact name always
// wins; writing and appending use the upper-case name only.
TEST_F(SharedDirectoryTest, FindsAListUnderTheOneNameThatMatchesIgnoringCase) {
  struct Case {
    const char* what;
    std::vector<std::string> present;  // each holds its own name as a line
    std::optional<std::string> read;   // the file read; none: 53
  };
  const Case cases[] = {
      {"lower case", {"states.txt"}, "states.txt"},
      {"mixed case", {"States.Txt", "OTHER"}, "States.Txt"},
      {"exact name wins", {"STATES.TXT", "states.txt"}, "STATES.TXT"},
      {"two matches", {"states.txt", "States.Txt"}, std::nullopt},
      {"no match", {"STATES.TX", "STATES.TXT.BAK"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(".")) fs::remove(entry.path());
    for (const std::string& name : c.present) writeFile(name, name + "\r\n");
    int failure = failureOf([&] { files.open("STATES.TXT", 1, FileMode::Reading); });
    if (c.read) {
      ASSERT_EQ(failure, 0);
      EXPECT_EQ(files.readLine(1), *c.read);
      files.close(1);
    } else {
      EXPECT_EQ(failure, 53);
    }
  }

  // An exact name that leads nowhere still wins.
  for (const auto& entry : fs::directory_iterator(".")) fs::remove(entry.path());
  writeFile("states.txt", "x\r\n");
  ASSERT_TRUE(makeLink("../gone", "STATES.TXT"));
  EXPECT_EQ(failureOf([&] { files.open("STATES.TXT", 1, FileMode::Reading); }), 53);

  writeFile("al", "lower\r\n");
  files.open("al", 2, FileMode::Appending);
  files.writeLine(2, "R");
  files.close(2);
  EXPECT_EQ(fileContent("AL"), "R\r\n");
  EXPECT_EQ(fileContent("al"), "lower\r\n");
}

// The one match found ignoring case is opened by the same rules as any name.
TEST_F(SharedDirectoryTest, AListFoundIgnoringCaseKeepsToTheLinkRule) {
  writeFile(outside("secret"), "S\r\n");
  if (!makeLink("../secret", "states.txt", kOtherUser)) GTEST_SKIP() << kNeedsRoot;
  EXPECT_EQ(failureOf([&] { files.open("STATES.TXT", 1, FileMode::Reading); }), 75);
}

const std::string kEarlier = "EARLIER 1\r\nEARLIER 2\r\n";

// Until the new file is closed, the earlier one is there whole; at close the
// new one takes its place, and nothing else is left.
TEST_F(SharedDirectoryTest, ReplacementTakesThePlaceOfTheEarlierFileAtClose) {
  writeFile("INFO", kEarlier);
  files.open("INFO", 1, FileMode::Replacing);
  files.writeLine(1, "NEW 1");
  files.writeLine(1, std::string(600, 'n'));  // more than a buffer
  EXPECT_EQ(fileContent("INFO"), kEarlier);
  EXPECT_TRUE(fs::exists("INFO.NEW"));
  files.close(1);
  EXPECT_EQ(fileContent("INFO"), "NEW 1\r\n" + std::string(600, 'n') + "\r\n");
  EXPECT_EQ(names(), std::set<std::string>{"INFO"});

  files.open("NEW", 1, FileMode::Replacing);  // no earlier file
  files.writeLine(1, "X");
  files.close(1);
  EXPECT_EQ(fileContent("NEW"), "X\r\n");
}

// A replacement that fails at any step leaves the earlier file whole and no
// piece of the new one.
TEST_F(SharedDirectoryTest, FailedReplacementKeepsTheEarlierFileWhole) {
  struct Case {
    const char* what;
    FsCall call;
    int nth;  // counted from the open
    int error;
    int failure;
  };
  const Case cases[] = {
      {"the earlier file may not be written", FsCall::Open, 2, EACCES, 75},
      {"creating the new file", FsCall::Open, 3, EACCES, 75},
      {"disk full while writing", FsCall::Pwrite, 1, ENOSPC, 61},
      {"disk full at close", FsCall::Pwrite, 2, ENOSPC, 61},
      {"refused write", FsCall::Pwrite, 1, EIO, 57},
      {"the close", FsCall::Close, 3, EIO, 57},
      {"the rename", FsCall::Rename, 1, EROFS, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("INFO", kEarlier);
    fs.reset();
    fs.fail(c.call, c.nth, c.error);
    int failure = failureOf([&] {
      files.open("INFO", 1, FileMode::Replacing);
      for (int i = 0; i < 3; ++i) files.writeLine(1, std::string(300, 'n'));
      files.close(1);
    });
    EXPECT_EQ(failure, c.failure);
    files.closeAll();
    EXPECT_EQ(fileContent("INFO"), kEarlier);
    EXPECT_EQ(names(), std::set<std::string>{"INFO"});
  }
}

// A replacement still open when closeAll runs (or when the files go) was
// abandoned part way: the new file is removed and the earlier one stays.
TEST_F(SharedDirectoryTest, AbandonedReplacementIsRemoved) {
  writeFile("INFO", kEarlier);
  files.open("INFO", 1, FileMode::Replacing);
  files.writeLine(1, "HALF");
  files.closeAll();
  EXPECT_FALSE(files.isOpen(1));
  {
    TextFile other{fs};
    other.open("INFO", 1, FileMode::Replacing);
    other.writeLine(1, "HALF");
  }
  EXPECT_EQ(fileContent("INFO"), kEarlier);
  EXPECT_EQ(names(), std::set<std::string>{"INFO"});
}

// The new file is created exclusively and without following a link: one
// left over from an earlier run, even a link to a file elsewhere, is removed
// (the link itself, not what it names) and the new file made in its place.
TEST_F(SharedDirectoryTest, LeftOverNewFileIsReplacedWithoutFollowingIt) {
  writeFile(outside("victim"), "precious\r\n");
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link" : "a file");
    writeFile("INFO", kEarlier);
    if (link)
      ASSERT_TRUE(makeLink("../victim", "INFO.NEW"));
    else
      writeFile("INFO.NEW", "left over\r\n");
    files.open("INFO", 1, FileMode::Replacing);
    files.writeLine(1, "NEW");
    files.close(1);
    EXPECT_EQ(fileContent("INFO"), "NEW\r\n");
    EXPECT_EQ(names(), std::set<std::string>{"INFO"});
  }
  EXPECT_EQ(fileContent(outside("victim")), "precious\r\n");
}

// A name that is the user's own link is replaced beside the file the link
// names, and the link stays; another account's link, a directory or a FIFO
// is refused with 75 and left as it was.
TEST_F(SharedDirectoryTest, ReplacementKeepsToTheLinkAndTypeRules) {
  fs::create_directory(outside("dir"));
  writeFile(outside("dir/INFO"), kEarlier);
  ASSERT_TRUE(makeLink("../dir/INFO", "MINE"));
  files.open("MINE", 1, FileMode::Replacing);
  files.writeLine(1, "NEW");
  files.close(1);
  EXPECT_EQ(fileContent(outside("dir/INFO")), "NEW\r\n");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status("MINE")));
  EXPECT_FALSE(fs::exists(outside("dir/INFO.NEW")));

  fs::create_directory("DIR");
  ASSERT_EQ(mkfifo("FIFO", 0666), 0);
  NoWaiting guard;
  for (const char* name : {"DIR", "FIFO"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(failureOf([&] { files.open(name, 1, FileMode::Replacing); }), 75);
  }
  writeFile(outside("victim"), "precious\r\n");
  if (!makeLink("../victim", "THEIRS", kOtherUser)) GTEST_SKIP() << kNeedsRoot;
  EXPECT_EQ(failureOf([&] { files.open("THEIRS", 1, FileMode::Replacing); }), 75);
  EXPECT_EQ(fileContent(outside("victim")), "precious\r\n");
  EXPECT_EQ(names(), (std::set<std::string>{"MINE", "DIR", "FIFO", "THEIRS"}));
}

// Passes calls on, but refuses to open `name` for writing (EACCES), as for
// a file that the user may read but not write.
class WriteProtectedFileSystem : public FaultFileSystem {
 public:
  explicit WriteProtectedFileSystem(std::string name) : name_(std::move(name)) {}
  int open(const std::string& path, int flags, mode_t mode) override {
    if (path == name_ && (flags & O_PATH) == 0 && (flags & O_ACCMODE) != O_RDONLY) return -EACCES;
    return FaultFileSystem::open(path, flags, mode);
  }

 private:
  std::string name_;
};

// A replacement is an open for writing: a link whose content passes a
// directory that is not there is "Path not found" and stays a link, a file
// the user may not write is refused with 75 and kept, and the new file keeps
// the permissions of the one it replaces.
TEST_F(SharedDirectoryTest, ReplacementKeepsToTheRulesOfWriting) {
  ASSERT_TRUE(makeLink("nodir/INFO", "MISSING"));
  EXPECT_EQ(failureOf([&] { files.open("MISSING", 1, FileMode::Replacing); }), 76);
  EXPECT_EQ(failureOf([&] { files.open("MISSING", 1, FileMode::Writing); }), 76);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status("MISSING")));

  writeFile("LOCKED", kEarlier);
  {
    WriteProtectedFileSystem protectedFs("LOCKED");
    TextFile protectedFiles(protectedFs);
    EXPECT_EQ(failureOf([&] { protectedFiles.open("LOCKED", 1, FileMode::Replacing); }), 75);
    EXPECT_EQ(protectedFs.openDescriptors(), 0);
  }
  EXPECT_EQ(fileContent("LOCKED"), kEarlier);

  writeFile("PRIVATE", kEarlier);
  fs::permissions("PRIVATE", fs::perms::owner_read | fs::perms::owner_write);
  files.open("PRIVATE", 1, FileMode::Replacing);
  files.writeLine(1, "NEW");
  files.close(1);
  EXPECT_EQ(fileContent("PRIVATE"), "NEW\r\n");
  EXPECT_EQ(fs::status("PRIVATE").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(names(), (std::set<std::string>{"MISSING", "LOCKED", "PRIVATE"}));
}

}  // namespace
}  // namespace subforge

// SPDX-License-Identifier: MIT
// The real file system's close path: a close() that the file system refuses
// is reported as the failure of the file, through PosixFileSystem and
// TextFile, with no fault double in between. A network file system reports
// a write that never reached the server at close (EIO); here a minimal file
// system of the test's own, served in user space through /dev/fuse, does
// the same: it answers every flush of a file (the close) with EIO. Where a
// file system cannot be mounted so (no /dev/fuse, no privilege to mount, an
// emulator), the test is skipped and says why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "services/files/file_system.h"
#include "services/files/text_file.h"
#include "support/raised_failure.h"
#include "support/run_files.h"

#if __has_include(<linux/fuse.h>)
#include <linux/fuse.h>
#define SUBFORGE_HAS_FUSE 1
#else
#define SUBFORGE_HAS_FUSE 0
#endif

namespace subforge {
namespace {

#if SUBFORGE_HAS_FUSE

using testing::CurrentScratchDir;

constexpr std::uint64_t kRoot = FUSE_ROOT_ID;
constexpr std::uint64_t kFile = 2;
constexpr const char* kFileName = "F";

// A file system of one directory holding one empty file, F, whose every
// flush (the close of a descriptor) fails with EIO. Served by a thread of
// its own until it is unmounted.
class FlushFailingMount {
 public:
  explicit FlushFailingMount(const std::filesystem::path& at) : at_(at) {
    fuse_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse_ < 0) {
      why_ = std::string("no /dev/fuse here: ") + std::strerror(errno);
      return;
    }
    const std::string options = "fd=" + std::to_string(fuse_) +
                                ",rootmode=40000,user_id=" + std::to_string(::geteuid()) +
                                ",group_id=" + std::to_string(::getegid());
    if (::mount("subforge-test", at.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      why_ = std::string("cannot mount a file system of the test's own: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    server_ = std::thread([this] { serve(); });
  }
  ~FlushFailingMount() {
    stop_ = true;
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    if (server_.joinable()) server_.join();
    if (fuse_ >= 0) ::close(fuse_);
  }
  FlushFailingMount(const FlushFailingMount&) = delete;
  FlushFailingMount& operator=(const FlushFailingMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& whyNot() const { return why_; }
  int flushes() const { return flushes_; }

 private:
  void serve() {
    std::vector<char> request(FUSE_MIN_READ_BUFFER + 65536);
    while (!stop_) {
      pollfd ready{fuse_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      const ssize_t got = ::read(fuse_, request.data(), request.size());
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) return;  // unmounted
      fuse_in_header in;
      std::memcpy(&in, request.data(), sizeof in);
      answer(in, request.data() + sizeof in);
    }
  }

  void answer(const fuse_in_header& in, const char* body) {
    switch (in.opcode) {
      case FUSE_INIT: {
        fuse_init_in init;
        std::memcpy(&init, body, sizeof init);
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = std::min<std::uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
        out.max_readahead = init.max_readahead;
        out.max_write = 4096;
        return reply(in, 0, &out, sizeof out);
      }
      case FUSE_LOOKUP: {
        if (std::strcmp(body, kFileName) != 0 || in.nodeid != kRoot) return reply(in, -ENOENT);
        fuse_entry_out out{};
        out.nodeid = kFile;
        out.attr = attributes(kFile);
        return reply(in, 0, &out, sizeof out);
      }
      case FUSE_GETATTR: {
        fuse_attr_out out{};
        out.attr = attributes(in.nodeid);
        return reply(in, 0, &out, sizeof out);
      }
      case FUSE_OPEN:
      case FUSE_OPENDIR: {
        fuse_open_out out{};
        out.fh = 1;
        return reply(in, 0, &out, sizeof out);
      }
      case FUSE_FLUSH:
        ++flushes_;
        return reply(in, -EIO);
      case FUSE_RELEASE:
      case FUSE_RELEASEDIR:
      case FUSE_ACCESS:
        return reply(in, 0);
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
      case FUSE_INTERRUPT:
        return;  // no answer is awaited
      default:
        return reply(in, -ENOSYS);
    }
  }

  static fuse_attr attributes(std::uint64_t node) {
    fuse_attr attr{};
    attr.ino = node;
    attr.mode = node == kRoot ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    attr.nlink = node == kRoot ? 2 : 1;
    attr.uid = ::geteuid();
    attr.gid = ::getegid();
    attr.blksize = 4096;
    return attr;
  }

  void reply(const fuse_in_header& in, int error, const void* body = nullptr,
             std::size_t size = 0) {
    fuse_out_header out{};
    out.len = static_cast<std::uint32_t>(sizeof out + (error == 0 ? size : 0));
    out.error = error;
    out.unique = in.unique;
    std::vector<char> message(out.len);
    std::memcpy(message.data(), &out, sizeof out);
    if (error == 0 && size > 0) std::memcpy(message.data() + sizeof out, body, size);
    [[maybe_unused]] const ssize_t written = ::write(fuse_, message.data(), message.size());
  }

  std::filesystem::path at_;
  int fuse_ = -1;
  bool mounted_ = false;
  std::string why_;
  std::atomic<bool> stop_{false};
  std::atomic<int> flushes_{0};
  std::thread server_;
};

// Leaves the mount before it is unmounted, whatever the test did.
class InDirectory {
 public:
  explicit InDirectory(const std::filesystem::path& path)
      : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~InDirectory() { std::filesystem::current_path(before_); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::filesystem::path before_;
};

// A real close() that fails: the seam gives the errno, and TextFile reports
// the failure of the file with the channel freed: 57 "Device I/O error",
// "F: cannot close: Input/output error".
TEST(PosixFileSystemTest, AFailingCloseIsTheFailureOfTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system of the test's own needs root";
  CurrentScratchDir scratch{"posix-close"};
  const std::filesystem::path at = scratch.path() / "mount";
  std::filesystem::create_directory(at);
  FlushFailingMount mount(at);
  if (!mount.mounted()) GTEST_SKIP() << mount.whyNot();

  // The seam itself.
  const int fd = systemFileSystem().open((at / kFileName).string(), O_RDONLY, 0);
  ASSERT_GE(fd, 0) << std::strerror(-fd);
  EXPECT_EQ(systemFileSystem().close(fd), -EIO);

  // Through TextFile, as the program closes its station list.
  {
    InDirectory inside(at);
    TextFile files{systemFileSystem()};
    files.open(kFileName, 1, FileMode::Reading);
    EXPECT_TRUE(files.atEnd(1));
    const std::optional<RunEnd> refused = testing::raisedFailure([&] { files.close(1); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->number, 57);
    std::array<char, FailureCause::kLineRoom> line;
    EXPECT_EQ(std::string(line.data(), refused->cause.formatLine("subforge", "", line)),
              "subforge: F: cannot close: Input/output error\n");
    EXPECT_FALSE(files.isOpen(1));
  }
  EXPECT_GE(mount.flushes(), 2);
}

#else
TEST(PosixFileSystemTest, AFailingCloseIsTheFailureOfTheFile) {
  GTEST_SKIP() << "no headers for a file system in user space (linux/fuse.h) in this build";
}
#endif

}  // namespace
}  // namespace subforge

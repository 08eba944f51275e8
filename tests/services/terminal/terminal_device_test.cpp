// SPDX-License-Identifier: MIT
// The terminal device as a whole: raw mode set and given back, the size
// and the options it finds, the standard descriptors it makes sure of.

#include "services/terminal/terminal_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "services/console/screen.h"
#include "support/pseudo_terminal.h"
#include "terminal_device_fixture.h"

namespace subforge {
namespace {

TEST_F(TerminalDeviceTest, RawModeIsSetAndTheOriginalSettingsComeBack) {
  TerminalDevice& dev = device();
  EXPECT_TRUE(dev.inputIsTerminal());
  EXPECT_TRUE(dev.outputIsTerminal());

  termios raw{};
  ASSERT_EQ(tcgetattr(slave_, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
  EXPECT_EQ(raw.c_oflag, original_.c_oflag) << "output processing is left alone";

  dev.restore();
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_TRUE(sameAttributes(after, original_));
  dev.restore();  // a second restore changes nothing
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_TRUE(sameAttributes(after, original_));
}

// The system refuses the frame helper's thread (a process limit: ulimit -u,
// a cgroup's pids.max): the device gives the terminal back, puts back the
// signal actions and raises the refusal as the lack of memory it is, which
// ends the run. The limit is set in a child, as a user other than root,
// whom it does not bind.
TEST_F(TerminalDeviceTest, FrameHelperRefusedGivesTheTerminalBackAndEndsTheRun) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's runtime needs threads of its own in a forked child";
#endif
  enum Outcome { kAsExpected, kStarted, kOtherFailure, kRawModeLeft, kSignalsLeft, kNoLimit };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(kNoLimit);
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(kNoLimit);
    try {
      std::thread([] {}).join();
      _exit(kNoLimit);  // the limit does not bind here
    } catch (const std::system_error&) {
    }
    try {
      TerminalDevice dev(slave_, slave_, {});
      _exit(kStarted);
    } catch (const std::bad_alloc&) {
    } catch (...) {
      _exit(kOtherFailure);
    }
    termios after{};
    if (tcgetattr(slave_, &after) != 0 || !sameAttributes(after, original_)) _exit(kRawModeLeft);
    struct sigaction action{};
    sigaction(SIGTERM, nullptr, &action);
    _exit(action.sa_handler == SIG_DFL ? kAsExpected : kSignalsLeft);
  }
  int status = 0;
  ASSERT_TRUE(waitForChild(child, 0, status)) << "the child did not end";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == kNoLimit) GTEST_SKIP() << "no process limit can be set here";
  EXPECT_EQ(WEXITSTATUS(status), kAsExpected)
      << "1: the device started, 2: another failure, 3: raw mode left, 4: signal actions left";
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_TRUE(sameAttributes(after, original_));
  EXPECT_EQ(drainScreen(), "") << "nothing is drawn without the helper";
}

TEST_F(TerminalDeviceTest, SizeComesFromTheTerminal) {
  setSize(30, 100);
  TerminalDevice& dev = device();
  EXPECT_EQ(dev.rows(), 30);
  EXPECT_EQ(dev.columns(), 100);
}

// The give-back's last flush fails (the output terminal is gone): the
// settings of the input terminal still come back.
TEST_F(TerminalDeviceTest, LastFlushFailingStillGivesBackTheSettings) {
  testing::PseudoTerminal output;
  const int outSlave = output.slave();
  {
    TerminalDevice dev(slave_, outSlave, {});
    Screen screen;
    screen.write("drawn", false);
    dev.show(screen, CursorShape::Hidden, true);
    output.closeMaster();
    screen.write(" and more", false);
    dev.show(screen, CursorShape::Hidden, false);
    const auto start = steady_clock::now();
    dev.restore();
    EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
  }
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_TRUE(sameAttributes(after, original_));
}

// Descriptors 0, 1 and 2 found closed are opened on /dev/null, so that
// nothing the program opens later takes their numbers.
TEST(StandardDescriptorsTest, ClosedOnesAreOpenedOnDevNull) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(STDIN_FILENO);
    close(STDERR_FILENO);
    TerminalDevice::ensureStandardDescriptors();
    struct stat null{};
    struct stat in{};
    struct stat err{};
    if (stat("/dev/null", &null) != 0 || fstat(STDIN_FILENO, &in) != 0 ||
        fstat(STDERR_FILENO, &err) != 0)
      _exit(1);
    const bool onNull = in.st_rdev == null.st_rdev && err.st_rdev == null.st_rdev &&
                        S_ISCHR(in.st_mode) && S_ISCHR(err.st_mode);
    const int next = ::open("/dev/null", O_RDONLY);
    _exit(onNull && next > STDERR_FILENO ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The character set comes from the locale, also from the name of a locale
// that is not installed (a UTF-8 terminal with LANG=en_US.UTF-8 on a machine
// that lacks that locale).
TEST(TerminalDeviceOptionsTest, CharacterSetFollowsTheLocaleName) {
  struct Case {
    const char* locale;
    bool utf8;
  };
  const char* saved = std::getenv("LC_ALL");
  const std::string savedValue = saved != nullptr ? saved : "";
  for (const Case& c :
       {Case{"C.UTF-8", true}, Case{"C", false}, Case{"xx_XX.UTF-8", true},
        Case{"xx_XX.utf8@euro", true}, Case{"xx_XX.ISO-8859-1", false}, Case{"xx_XX", false}}) {
    setenv("LC_ALL", c.locale, 1);
    EXPECT_EQ(TerminalDevice::optionsFromEnvironment().utf8, c.utf8) << c.locale;
  }
  if (saved != nullptr) {
    setenv("LC_ALL", savedValue.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
}

// TERM tells the terminal's family: the Linux console's cursor shapes,
// PuTTY's Ctrl-arrows.
TEST(TerminalDeviceOptionsTest, TerminalFamilyFollowsTerm) {
  struct Case {
    const char* term;
    bool linuxConsole;
    bool putty;
  };
  const char* saved = std::getenv("TERM");
  const std::string savedValue = saved != nullptr ? saved : "";
  for (const Case& c : {Case{"xterm-256color", false, false}, Case{"linux", true, false},
                        Case{"linux-16color", true, false}, Case{"putty", false, true},
                        Case{"putty-256color", false, true}, Case{"screen", false, false}}) {
    setenv("TERM", c.term, 1);
    const TerminalDevice::Options options = TerminalDevice::optionsFromEnvironment();
    EXPECT_EQ(options.linuxConsole, c.linuxConsole) << c.term;
    EXPECT_EQ(options.putty, c.putty) << c.term;
  }
  if (saved != nullptr) {
    setenv("TERM", savedValue.c_str(), 1);
  } else {
    unsetenv("TERM");
  }
}

}  // namespace
}  // namespace subforge

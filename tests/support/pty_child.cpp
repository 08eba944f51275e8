// SPDX-License-Identifier: MIT
#include "support/pty_child.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace subforge::testing {

namespace {

constexpr std::size_t kMaxOutput = 16 * 1024 * 1024;

// The child's environment: the test's, with the terminal type and locale
// of a usual UTF-8 terminal in place of whatever the test had.
std::vector<std::string> childEnvironment() {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (text.starts_with("TERM=") || text.starts_with("LANG=") || text.starts_with("LC_")) continue;
    env.emplace_back(text);
  }
  env.emplace_back("TERM=xterm-256color");
  env.emplace_back("LANG=C.UTF-8");
  return env;
}

}  // namespace

PtyChild::PtyChild(const std::string& program, const PtyOptions& options) {
  // The slave side is held open here as well, so that the terminal never
  // hangs up, before the child opens it or after it has ended: the child's
  // end is learnt from its status instead.
  pty_ = std::make_unique<PseudoTerminal>(25, 80);
  master_ = pty_->master();
  // Never blocked in a write while the program is blocked writing to us.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  const std::string slaveName = pty_->slaveName();
  // Everything the child needs is made before the fork: it may not allocate.
  const std::vector<std::string> env = childEnvironment();
  std::vector<char*> envp;
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const char* launcher = SUBFORGE_TARGET_LAUNCHER;
  std::vector<char*> argv;
  if (launcher[0] != '\0') argv.push_back(const_cast<char*>(launcher));
  argv.push_back(const_cast<char*>(program.c_str()));
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The child: only async-signal-safe calls from here to exec. A new
    // session, whose controlling terminal the slave becomes on opening.
    setsid();
    const int slave = ::open(slaveName.c_str(), O_RDWR);
    if (slave < 0) _exit(126);
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    if (slave > STDERR_FILENO) close(slave);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU})
      ::signal(sig, SIG_DFL);
    if (chdir(options.workDir.c_str()) != 0) _exit(126);
    if (options.processLimit) {
      constexpr uid_t kNobody = 65534;
      if (geteuid() == 0 &&
          (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
        _exit(126);
      const rlimit limit{*options.processLimit, *options.processLimit};
      if (setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(126);
    }
    if (options.addressSpaceLimit) {
      const rlimit limit{*options.addressSpaceLimit, *options.addressSpaceLimit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
}

PtyChild::~PtyChild() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
}

termios PtyChild::settings() const {
  termios now{};
  tcgetattr(pty_->slave(), &now);
  return now;
}

bool PtyChild::ended() const {
  if (reaped_) return true;
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

void PtyChild::take(int waitMs) {
  char buffer[65536];
  pollfd in{master_, POLLIN, 0};
  while (poll(&in, 1, waitMs) > 0) {
    const ssize_t n = read(master_, buffer, sizeof buffer);
    // EAGAIN: nothing after all; EIO: no process has the terminal open.
    if (n <= 0) return;
    output_.append(buffer, static_cast<std::size_t>(n));
    if (output_.size() > kMaxOutput) output_.erase(0, output_.size() - kMaxOutput);
    waitMs = 0;
  }
}

bool PtyChild::type(std::string_view bytes, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!bytes.empty()) {
    if (std::chrono::steady_clock::now() > deadline || ended()) return false;
    pollfd fds[1] = {{master_, POLLIN | POLLOUT, 0}};
    if (poll(fds, 1, 50) <= 0) continue;
    if ((fds[0].revents & POLLIN) != 0) take(0);
    if ((fds[0].revents & POLLOUT) != 0) {
      const ssize_t n = write(master_, bytes.data(), std::min<std::size_t>(bytes.size(), 4096));
      if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
      if (n < 0 && errno != EINTR && errno != EAGAIN) return false;
    }
    if ((fds[0].revents & (POLLHUP | POLLERR)) != 0 && (fds[0].revents & POLLIN) == 0) return false;
  }
  return true;
}

bool PtyChild::waitForOutput(std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (output_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline || ended()) {
      take(0);
      return output_.find(text) != std::string::npos;
    }
    take(20);
  }
  return true;
}

std::optional<ChildExit> PtyChild::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    take(0);
    ChildExit result;
    struct rusage usage{};
    const pid_t got = wait4(pid_, &result.waitStatus, WNOHANG, &usage);
    if (got == pid_) {
      reaped_ = true;
      result.maxRssKb = usage.ru_maxrss;
      take(0);
      return result;
    }
    if (got < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    take(5);
  }
}

long PtyChild::peakResidentKb() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

}  // namespace subforge::testing

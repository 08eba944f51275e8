// SPDX-License-Identifier: MIT
// The program given arguments, in a directory that holds a finished run:
// it answers and ends, and every file there stays as it was, byte for byte
// and untouched, whatever keys are waiting on its standard input.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>

#include "support/child_process.h"
#include "support/run_files.h"

namespace subforge::testing {
namespace {

namespace fs = std::filesystem;

struct FileState {
  std::string bytes;
  fs::file_time_type written;
  bool operator==(const FileState&) const = default;
};

// Every file of the directory with its content and its time of last write,
// so that a file rewritten with the same bytes still shows.
std::map<std::string, FileState> snapshot(const fs::path& dir) {
  std::map<std::string, FileState> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir))
    files[entry.path().filename().string()] = {readFile(entry.path()), entry.last_write_time()};
  return files;
}

class ArgumentRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(work());
    fs::copy_file(exampleStationList(), work() / "STATES.TXT");
    // A finished run: the state files at detail level 2 and a MY-INFO.
    const PipedRun finished = runPiped(SUBFORGE_BINARY, {work(), scratch_ / "finished"},
                                       "2N QX0ABC\rSpringfield, IL\r12345\rPat\r145.01\r\r"
                                       "223.4\r441.0\rXYZ 1.0\rY");
    ASSERT_TRUE(finished.exit.has_value());
    ASSERT_EQ(finished.exit->exitCode(), 0) << finished.output;
    ASSERT_TRUE(fileExists(work() / "MY-INFO"));
  }

  fs::path work() const { return scratch_ / "work"; }

  ScratchDir scratch_{"arguments"};
};

TEST_F(ArgumentRunTest, AnswersAndLeavesEveryFileAsItWas) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    bool onStandardOutput;  // else on standard error
    std::string_view begins;
  };
  const Case cases[] = {
      {{"--help"}, 0, true, "Usage: subforge"},
      {{"-h"}, 0, true, "Usage: subforge"},
      {{"--version"}, 0, true, "subforge 3."},
      {{"-V"}, 0, true, "subforge 3."},
      {{"--bogus"}, 64, false, "subforge: unknown argument '--bogus'\n"},
      {{"foo"}, 64, false, "subforge: unknown argument 'foo'\n"},
      {{"-h", "foo"}, 64, false, "subforge: unknown argument 'foo'\n"},
  };
  const std::map<std::string, FileState> before = snapshot(work());
  ASSERT_EQ(before.size(), 62u);  // STATES.TXT, the 60 state files, MY-INFO
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    ChildOptions options(work(), scratch_ / "out");
    options.arguments = c.arguments;
    // Keys for a whole new run at another level: a run would rewrite the
    // state files with other records and MY-INFO with other answers.
    const PipedRun run = runPiped(SUBFORGE_BINARY, options, "1N \rB\rC\rD\rE\rF\rG\rH\rI\rY");
    ASSERT_TRUE(run.exit.has_value()) << "did not end";
    ASSERT_TRUE(run.exit->exited()) << run.exit->describe();
    EXPECT_EQ(run.exit->exitCode(), c.status);
    const std::string& answer = c.onStandardOutput ? run.output : run.errors;
    const std::string& other = c.onStandardOutput ? run.errors : run.output;
    EXPECT_TRUE(answer.starts_with(c.begins)) << answer;
    EXPECT_EQ(other, "");
    EXPECT_TRUE(snapshot(work()) == before) << "a file of the run changed";
  }
}

// A usage that does not reach its reader is not a success: a full disk
// behind standard output gives status 1 and says so on standard error.
TEST(ArgumentRunOutput, AnswerThatCannotBeWrittenGivesStatus1) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const ScratchDir scratch("arguments");
  for (const char* argument : {"--help", "--version"}) {
    SCOPED_TRACE(argument);
    // In a cross build the launcher runs the target's program under emulation.
    const std::string launcher = SUBFORGE_TARGET_LAUNCHER;
    const std::string command = (launcher.empty() ? "" : "'" + launcher + "' ") + "'" +
                                SUBFORGE_BINARY + "' " + argument + " >/dev/full 2>'" +
                                (scratch / "err").string() + "'";
    const int wait = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(wait)) << wait;
    EXPECT_EQ(WEXITSTATUS(wait), 1);
    EXPECT_TRUE(readFile(scratch / "err").starts_with("subforge: standard output: "))
        << readFile(scratch / "err");
  }
}

}  // namespace
}  // namespace subforge::testing

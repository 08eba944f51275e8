// SPDX-License-Identifier: MIT
// Keys typed or piped far ahead of the program: it holds a bounded number
// of them and leaves the rest in the system's buffer, so its memory stays
// flat however much comes, and every key is still taken in order. The keys
// are a letter and Backspace, over and over, at the first answer of the
// station information dialogue, then Enter: the answer stays empty and the
// next prompt shows once every key has been taken.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "subforge_config.h"
#include "support/child_process.h"
#include "support/pty_child.h"
#include "support/run_files.h"
#include "support/sanitized_build.h"

namespace subforge::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// The bytes piped ahead, and typed ahead on the terminal, where the
// program draws every key and so takes them far more slowly; fewer under a
// sanitizer, which runs slower still.
#ifdef SUBFORGE_E2E_SANITIZED
constexpr std::size_t kPipedBytes = 8 * 1024 * 1024;
constexpr std::size_t kTypedBytes = 256 * 1024;
#else
constexpr std::size_t kPipedBytes = 32 * 1024 * 1024;
constexpr std::size_t kTypedBytes = 512 * 1024;
#endif
// What the program may grow by: far below what the keys would take if they
// were all held, over forty bytes each.
constexpr long kGrowthKb = 4 * 1024;

std::string typedAndErased(std::size_t bytes) {
  std::string keys;
  keys.reserve(bytes);
  while (keys.size() < bytes) keys += "a\b";
  return keys;
}

class TypeAhead : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(work());
    fs::copy_file(exampleStationList(), work() / "STATES.TXT");
  }
  fs::path work() const { return scratch_ / "work"; }

  ScratchDir scratch_;
};

// AddressSanitizer keeps freed memory resident in its quarantine, which
// would grow with every key drawn; without it the peak is the program's own.
void leaveFreedMemoryFree() {
#if defined(__SANITIZE_ADDRESS__)
  const char* options = std::getenv("ASAN_OPTIONS");
  std::string more = options != nullptr ? std::string(options) + ":" : "";
  more += "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
  setenv("ASAN_OPTIONS", more.c_str(), 1);
#endif
}

TEST_F(TypeAhead, OnATerminalMemoryStaysFlatAndEveryKeyIsTaken) {
  SUBFORGE_SKIP_WITHOUT_PTY();
  leaveFreedMemoryFree();
  PtyChild child(SUBFORGE_BINARY, {work()});
  ASSERT_TRUE(child.waitForOutput("Your Choice")) << child.output();
  ASSERT_TRUE(child.type("2"));
  ASSERT_TRUE(child.waitForOutput("<Y/N>")) << child.output();
  ASSERT_TRUE(child.type("N"));
  ASSERT_TRUE(child.waitForOutput("Press any key")) << child.output();
  ASSERT_TRUE(child.type(" "));
  ASSERT_TRUE(child.waitForOutput("Enter your call letters")) << child.output();
  const long before = child.peakResidentKb();
  ASSERT_GT(before, 0);

  ASSERT_TRUE(child.type(typedAndErased(kTypedBytes) + "\r", seconds(120)));
  ASSERT_TRUE(child.waitForOutput("Enter your City", seconds(120)))
      << "the keys typed ahead were not all taken";
  const long after = child.peakResidentKb();
  EXPECT_LT(after - before, kGrowthKb) << "peak " << before << " kB before, " << after
                                       << " kB after " << kTypedBytes << " bytes typed";
  kill(child.pid(), SIGTERM);
  EXPECT_TRUE(child.wait(seconds(10)).has_value());
}

// The peak of a piped run with `bytes` of keys after "2N ", written in small
// parts: the test itself, whose pages the child shares until its exec, never
// holds more than one part. -1 if the run did not end by itself.
long pipedPeakKb(const fs::path& work, const fs::path& output, std::size_t bytes) {
  ChildProcess child(SUBFORGE_BINARY, {work, output});
  const std::string part = typedAndErased(64 * 1024);
  bool written = child.writeInput("2N ");
  for (std::size_t sent = 0; written && sent < bytes; sent += part.size())
    written = child.writeInput(part);
  written = written && child.writeInput("\r");
  child.closeInput();
  std::optional<ChildExit> exit = child.wait(seconds(120));
  if (!written || !exit) return -1;
  // The run ends at the end of the keys, during the second answer.
  const std::string shown = readFile(output);
  if (shown.find("Enter your City") == std::string::npos) return -1;
  return exit->maxRssKb;
}

TEST_F(TypeAhead, FromAPipeMemoryStaysFlat) {
  const long few = pipedPeakKb(work(), scratch_ / "few", 2);
  const long many = pipedPeakKb(work(), scratch_ / "many", kPipedBytes);
  ASSERT_GT(few, 0);
  ASSERT_GT(many, 0) << "the program did not take all the keys";
  EXPECT_LT(many - few, kGrowthKb)
      << "peak " << few << " kB for a few keys, " << many << " kB for " << kPipedBytes << " bytes";
}

}  // namespace
}  // namespace subforge::testing

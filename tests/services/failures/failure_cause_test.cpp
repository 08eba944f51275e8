// SPDX-License-Identifier: MIT
#include "services/failures/failure_cause.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "services/failures/failure_transfer.h"
#include "support/raised_failure.h"

namespace subforge {
namespace {

std::string lineOf(const FailureCause& cause, std::string_view message = "Disk full") {
  std::array<char, FailureCause::kLineRoom> line;
  const std::size_t length = cause.formatLine("subforge", message, line);
  return std::string(line.data(), length);
}

TEST(FailureCauseTest, LineNamesProgramFileOperationAndMessage) {
  struct Case {
    FailureCause cause;
    const char* line;
  };
  const Case cases[] = {
      {FailureCause::ofError("XE", "cannot append", ENOSPC),
       "subforge: XE: cannot append: No space left on device\n"},
      {FailureCause::refusal("TX", "a symbolic link owned by another user"),
       "subforge: TX: refused: a symbolic link owned by another user\n"},
      // A failure that names no file: the failure's message.
      {FailureCause{}, "subforge: Disk full\n"},
      // The refusal of an empty name has no name to show.
      {FailureCause::refusal("", "an empty file name"), "subforge: refused: an empty file name\n"},
      // A name cannot move the cursor or change the terminal.
      {FailureCause::refusal("X\x1b[2J\x7f", "bad"), "subforge: X?[2J?: refused: bad\n"},
      // Memory running out, on no file in particular or on one.
      {FailureCause::outOfMemory(), "subforge: out of memory\n"},
      {FailureCause::outOfMemory("MY-INFO"), "subforge: MY-INFO: out of memory\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(lineOf(c.cause), c.line);
}

// The record has a fixed size: a longer name is cut with "..." at its end,
// and the line is still one whole line.
TEST(FailureCauseTest, LongNameIsCutAndTheLineStaysOneLine) {
  const std::string longName(1000, 'a');
  const std::string line = lineOf(FailureCause::ofError(longName, "cannot write", EIO));
  const std::string shown =
      std::string(FailureCause::kFileRoom - 3, 'a') + "...: cannot write: Input/output error\n";
  EXPECT_EQ(line, "subforge: " + shown);
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

// The cause travels with the failure to where it is caught.
TEST(FailureCauseTest, TravelsWithTheRaisedFailure) {
  const std::optional<RunEnd> end = testing::raisedFailure(
      [] { FailureTransfer::raise(61, FailureCause::ofError("AL", "cannot append", ENOSPC)); });
  ASSERT_TRUE(end);
  EXPECT_EQ(end->number, 61);
  EXPECT_EQ(lineOf(end->cause), "subforge: AL: cannot append: No space left on device\n");
}

// The handler keeps the failures to tell, in the order met, up to its room.
TEST(FailureCauseTest, HandlerKeepsFailuresToTellInOrder) {
  FailureTransfer failures;
  EXPECT_TRUE(failures.toTell().empty());
  failures.keepToTell(RunEnd::breakStop());  // no failure: nothing to tell
  for (int i = 0; i < 6; ++i)
    failures.keepToTell(RunEnd::failure(50 + i, FailureCause::refusal("F", "r")));
  ASSERT_EQ(failures.toTell().size(), FailureTransfer::kToldFailures);
  EXPECT_EQ(failures.toTell()[0].number, 50);
  EXPECT_EQ(failures.toTell()[3].number, 53);
}

}  // namespace
}  // namespace subforge

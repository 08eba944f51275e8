// SPDX-License-Identifier: MIT
#include "services/failures/failure_transfer.h"

#include <gtest/gtest.h>

#include <exception>
#include <optional>

#include "support/raised_failure.h"

namespace subforge {
namespace {

// Checks what a failure number becomes: a message, a report text, a one-time transfer to an armed
// target, or a raised failure. The texts come from static calls that need no object. The transfer
// depends on state inside each FailureTransfer, so those tests build a fresh one and arm it before
// expecting success. The last test raises through an intervening catch block and reads the number
// back outside it.
TEST(FailureMessagesTest, KnownNumbersHaveTheirMessageOthersUnprintable) {
  struct Row {
    int number;
    const char* message;
  };
  for (const Row& row :
       {Row{5, "Illegal function call"}, Row{53, "File not found"}, Row{61, "Disk full"},
        Row{62, "Input past end of file"}, Row{64, "Bad file name"},
        Row{75, "Path/File access error"}, Row{76, "Path not found"}, Row{1, "Unprintable error"},
        Row{99, "Unprintable error"}, Row{255, "Unprintable error"}, Row{-1, "Unprintable error"}})
    EXPECT_EQ(FailureTransfer::message(row.number), row.message) << row.number;
}

TEST(FailureReportTest, NamesSectionModuleAndAddress) {
  EXPECT_EQ(FailureTransfer::reportText(53, Step{4, 0x0150}),
            "File not found in line 4 of module SUBFORGE at address 1000:0150");
  EXPECT_EQ(FailureTransfer::reportText(75, Step{100, 0x0A1F}),
            "Path/File access error in line 100 of module SUBFORGE at address 1000:0A1F");
  EXPECT_EQ(FailureTransfer::reportText(61, Step{0, 0x0030}),
            "Disk full in line No line number in module SUBFORGE at address 1000:0030");
}

TEST(FailureTransferTest, ArmedHandlerTransfersOnceThenStops) {
  FailureTransfer failures;
  EXPECT_FALSE(failures.transfer(53));  // not armed
  failures.arm(Target::StationInfoEntry);
  failures.arm(Target::StationInfoEntry);  // arming again changes nothing
  EXPECT_FALSE(failures.transfer(0));
  EXPECT_FALSE(failures.transfer(256));
  // Out of memory is never transferred: the stop is fatal wherever it comes.
  EXPECT_FALSE(failures.transfer(7));
  // The refusals above must not use up the handler, or the transfer of 61 below would fail.
  EXPECT_FALSE(failures.spent());
  EXPECT_TRUE(failures.transfer(61));
  EXPECT_TRUE(failures.spent());
  EXPECT_TRUE(failures.anyTransferred());
  EXPECT_FALSE(failures.transfer(61));
}

TEST(FailureTransferTest, SpentHandlerNeverTransfers) {
  FailureTransfer failures;
  failures.arm(Target::StationInfoEntry);
  // Spending without a transfer keeps the two states apart: transfers are refused, yet none is
  // recorded.
  failures.spend();
  EXPECT_FALSE(failures.transfer(75));
  EXPECT_FALSE(failures.anyTransferred());
}

// A raised failure must reach the run sequence: code that catches the
// standard exceptions (a lack of memory, say) must not swallow it.
TEST(FailureTransferTest, RaisedFailurePassesHandlersOfStandardExceptions) {
  // If the raised type derived from std::exception, this lambda would return normally and the
  // result would hold no failure.
  const auto raiseThroughHandler = [] {
    try {
      FailureTransfer::raise(64);
    } catch (const std::exception&) {
    }
  };
  const std::optional<RunEnd> end = testing::raisedFailure(raiseThroughHandler);
  ASSERT_TRUE(end.has_value()) << "a handler of standard exceptions swallowed the failure";
  EXPECT_EQ(end->number, 64);
}

}  // namespace
}  // namespace subforge

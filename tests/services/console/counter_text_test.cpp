// SPDX-License-Identifier: MIT
#include "services/console/counter_text.h"

#include <gtest/gtest.h>

#include <string>

#include "services/console/number_text.h"

namespace subforge {
namespace {

// The counted text is the formatted float with a blank after it, across
// every carry that the first hundred thousand lines make and the last ones
// before the counter leaves 7 digits.
TEST(CounterTextTest, ReadsAsTheFormattedCounter) {
  struct Stretch {
    long from;
    long to;
  };
  for (const Stretch stretch :
       {Stretch{1, 100'000}, Stretch{999'990, 1'000'010}, Stretch{9'999'000, 9'999'999}}) {
    CounterText counter(stretch.from);
    for (long n = stretch.from; n <= stretch.to; ++n) {
      ASSERT_EQ(std::string(counter.line()), formatNumber(static_cast<float>(n)) + " ") << n;
      counter.advance();
    }
  }
}

TEST(CounterTextTest, HasNoTextPastSevenDigitsOrOutsideItsRange) {
  CounterText last(9'999'999);
  last.advance();
  EXPECT_TRUE(last.line().empty()) << "formatNumber writes 10,000,000 as 1E+07";
  last.advance();
  EXPECT_TRUE(last.line().empty());
  for (const long start : {0L, -1L, 10'000'000L})
    EXPECT_TRUE(CounterText(start).line().empty()) << start;
}

}  // namespace
}  // namespace subforge

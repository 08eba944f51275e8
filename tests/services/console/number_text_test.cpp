// SPDX-License-Identifier: MIT
#include "services/console/number_text.h"

#include <gtest/gtest.h>

namespace subforge {
namespace {

// Checks the text made from single-precision values: a blank or minus sign first, up to seven
// significant digits, no zero before the point, and exponent form where plain digits would not do.
// Each table row goes through both forms of formatNumber, so the returned string and the text
// written into a buffer have to agree.
struct NumberCase {
  float value;
  const char* text;
};

class NumberTextTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberTextTest, FormatsSevenSignificantDigits) {
  EXPECT_EQ(formatNumber(GetParam().value), GetParam().text) << GetParam().value;
  char out[kNumberTextRoom];
  // The buffer form's result bounds the string, so the check does not rely on a terminating zero
  // in out.
  EXPECT_EQ(std::string(out, formatNumber(GetParam().value, out)), GetParam().text)
      << GetParam().value << " into a buffer";
}

// Plain form allows seven digits after the point: 1e-7 fits as .0000001, while 1.25e-6 would need
// eight and becomes 1.25E-06. The literal 9999999.5f is already 10000000 as a float, because
// floats of that size are 1 apart.
INSTANTIATE_TEST_SUITE_P(
    Values, NumberTextTest,
    ::testing::Values(NumberCase{1, " 1"}, NumberCase{9, " 9"}, NumberCase{10, " 10"},
                      NumberCase{1234567, " 1234567"}, NumberCase{9999999, " 9999999"},
                      NumberCase{10000000, " 1E+07"}, NumberCase{12345678, " 1.234568E+07"},
                      NumberCase{0, " 0"}, NumberCase{-0.0f, " 0"}, NumberCase{0.5f, " .5"},
                      NumberCase{-2, "-2"},
                      // Half up on the exact value: 12345665 is exact in single precision.
                      NumberCase{12345665, " 1.234567E+07"},
                      // 16777217 is not representable; the counter stops at 2^24.
                      NumberCase{16777216, " 1.677722E+07"},
                      // 0.1f is slightly above 0.1; 1/3 rounds down, 2/3 up.
                      NumberCase{0.1f, " .1"}, NumberCase{1.0f / 3, " .3333333"},
                      NumberCase{2.0f / 3, " .6666667"}, NumberCase{-1.5f, "-1.5"},
                      NumberCase{0.001f, " .001"}, NumberCase{1e-7f, " .0000001"},
                      NumberCase{1e-8f, " 1E-08"}, NumberCase{1.25e-6f, " 1.25E-06"},
                      NumberCase{123.456f, " 123.456"}, NumberCase{9999999.5f, " 1E+07"},
                      NumberCase{1e20f, " 1E+20"}, NumberCase{3.4028235e38f, " 3.402823E+38"},
                      NumberCase{1e-38f, " 9.999999E-39"}));

}  // namespace
}  // namespace subforge

// SPDX-License-Identifier: MIT
#include "services/base/upper_case.h"

#include <gtest/gtest.h>

namespace subforge {
namespace {

TEST(UpperCaseTest, ChangesOnlyAsciiLetters) {
  EXPECT_EQ(upperCase("y"), "Y");
  EXPECT_EQ(upperCase("n"), "N");
  EXPECT_EQ(upperCase("1"), "1");
  EXPECT_EQ(upperCase(""), "");
  EXPECT_EQ(upperCase("abc xyz{`@[Z"), "ABC XYZ{`@[Z");
  EXPECT_EQ(upperCase("\x82\xA4"), "\x82\xA4");  // accented letters of the code page stay
  std::string inPlace = "states.txt";
  upperCaseInPlace(inPlace);
  EXPECT_EQ(inPlace, "STATES.TXT");
}

}  // namespace
}  // namespace subforge

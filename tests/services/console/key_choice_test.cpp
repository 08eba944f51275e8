// SPDX-License-Identifier: MIT
#include "services/console/key_choice.h"

#include <gtest/gtest.h>

#include "services/console/console.h"
#include "services/console/scan_codes.h"
#include "support/fake_console_device.h"

namespace subforge {
namespace {

using testing::FakeConsoleDevice;

// The braces build a string of two characters, NUL and the scan code. A plain literal would end at
// the NUL.
const std::string kF1{'\0', scan::kF1};
const std::string kUp{'\0', scan::kUp};

TEST(KeyChoiceTest, WrongKeysRingOnceEachAndChangeNothing) {
  FakeConsoleDevice device;
  Console console(device);
  console.clearScreen();
  console.placeCursor(20, 35);
  console.writeLine("Your Choice ");
  const std::string before = console.screen().rowText(20);
  // Nine keys, hence nine bells below. "5" and "0" lie just outside the choices, and "\x03" is
  // refused here like any other wrong key instead of ending the run.
  for (const std::string& key :
       {std::string("a"), std::string("5"), std::string("0"), std::string("\r"),
        std::string("\x1B"), std::string(" "), kF1, kUp, std::string("\x03")})
    device.type(key);
  device.type("3");
  EXPECT_EQ(chooseKey(console, {"1", "2", "3", "4"}), "3");
  EXPECT_EQ(device.bells(), 9);
  EXPECT_EQ(console.screen().rowText(20), before);
  EXPECT_EQ(console.screen().cursorRow(), 21);
}

TEST(KeyChoiceTest, LowerCaseIsTakenAsUpperCaseAndCtrlBreakDoesNothing) {
  FakeConsoleDevice device;
  Console console(device);
  device.typeCtrlBreak();
  device.type("y");
  // The typed "y" is compared in upper case and the choice comes back as "Y", so callers list and
  // test upper case only.
  EXPECT_EQ(chooseKey(console, {"N", "Y"}), "Y");
  device.type("n");
  EXPECT_EQ(chooseKey(console, {"N", "Y"}), "N");
  EXPECT_EQ(device.bells(), 0);
}

TEST(KeyChoiceTest, TypeAheadIsTakenInOrder) {
  FakeConsoleDevice device;
  Console console(device);
  device.typeChars("x2N");
  // "x" rings and "2" answers. The "N" must stay queued, because the next call takes it as its own
  // answer.
  EXPECT_EQ(chooseKey(console, {"1", "2", "3", "4"}), "2");
  EXPECT_EQ(device.bells(), 1);
  EXPECT_EQ(chooseKey(console, {"N", "Y"}), "N");
}

// A paste at the menu: every key is refused with its bell (the device rings
// them at most once a frame), and none draws the unchanged screen again.
TEST(KeyChoiceTest, RefusedKeysTypedAheadRingWithoutADrawForEach) {
  FakeConsoleDevice device;
  Console console(device);
  console.clearScreen();
  console.writeLine("Your Choice ");
  device.typeChars(std::string(5000, 'x') + "\x03" + std::string(5000, 'z') + "2");
  EXPECT_EQ(chooseKey(console, {"1", "2", "3", "4"}), "2");
  // 5000 x, one Ctrl-C and 5000 z are refused, which makes 10001 bells. None is lost although the
  // screen is hardly drawn.
  EXPECT_EQ(device.bells(), 10001);
  EXPECT_EQ(device.keysLeft(), 0u);
  EXPECT_LT(device.drawsNow(), 10) << "a draw for every refused key";
}

TEST(KeyChoiceTest, AnyKeyWaitTakesExtendedKeysWithoutBell) {
  FakeConsoleDevice device;
  Console console(device);
  for (const std::string& key :
       {std::string("\r"), std::string("\x1B"), std::string(" "), kF1, kUp})
    device.type(key);
  // Five keys and five waits: with no key left afterwards, each wait took exactly one, and a
  // two-character extended key counted as one.
  for (int i = 0; i < 5; ++i) waitForAnyKey(console);
  EXPECT_EQ(device.bells(), 0);
  EXPECT_EQ(device.keysLeft(), 0u);
}

}  // namespace
}  // namespace subforge

// SPDX-License-Identifier: MIT
#include "services/console/key_choice.h"

#include "services/base/upper_case.h"
#include "services/console/console.h"

namespace subforge {

std::string chooseKey(Console& console, std::initializer_list<std::string_view> accepted) {
  return chooseKey(console, std::span<const std::string_view>(accepted.begin(), accepted.size()));
}

std::string chooseKey(Console& console, std::span<const std::string_view> accepted) {
  for (;;) {
    // waitKey sleeps until a key with a key text arrives, which is what a
    // poll repeated until it gives a text would return.
    const std::string key = upperCase(console.waitKey());
    for (std::string_view candidate : accepted)
      if (key == candidate) return key;
    console.soundBell();
  }
}

void waitForAnyKey(Console& console) {
  console.waitKey();
}

}  // namespace subforge

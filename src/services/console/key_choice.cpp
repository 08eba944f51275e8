// SPDX-License-Identifier: MIT
#include "services/console/key_choice.h"

#include <optional>
#include <utility>

#include "services/base/upper_case.h"
#include "services/console/console.h"

namespace subforge {

std::string chooseKey(Console& console, std::initializer_list<std::string_view> accepted) {
  return chooseKey(console, std::span<const std::string_view>(accepted.begin(), accepted.size()));
}

std::string chooseKey(Console& console, std::span<const std::string_view> accepted) {
  bool refused = false;
  for (;;) {
    // After a refused key, keys typed ahead (a paste) are taken without
    // drawing the screen again for each: it shows the same.
    std::optional<KeyPress> ahead;
    if (refused) ahead = console.takeTypedAhead();
    if (ahead && (ahead->ctrlBreak || ahead->text.empty())) continue;
    // waitKey sleeps until a key with a key text arrives, which is what a
    // poll repeated until it gives a text would return.
    const std::string key = upperCase(ahead ? std::move(ahead->text) : console.waitKey());
    for (std::string_view candidate : accepted)
      if (key == candidate) return key;
    console.soundBell();
    refused = true;
  }
}

void waitForAnyKey(Console& console) {
  console.waitKey();
}

}  // namespace subforge

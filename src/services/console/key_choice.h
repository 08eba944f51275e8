// SPDX-License-Identifier: MIT
// The two key waits of the program's screens: the key choice, which takes
// one of a short list of accepted keys and rings the bell on any other, and
// the any-key wait behind "Press any key to continue".
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace subforge {

class Console;

// Returns the accepted key (a one-character text) that the operator pressed;
// keys are upper-cased before they are compared.
std::string chooseKey(Console& console, std::initializer_list<std::string_view> accepted);
// The same for keys listed in a table.
std::string chooseKey(Console& console, std::span<const std::string_view> accepted);

// Returns as soon as any key with a key text has been taken.
void waitForAnyKey(Console& console);

}  // namespace subforge

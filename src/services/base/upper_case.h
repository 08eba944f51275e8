// SPDX-License-Identifier: MIT
// Letter case as the program's names and answers know it: a to z become A
// to Z, every other byte (also the code page's accented letters) stays.
#pragma once

#include <string>
#include <string_view>

namespace subforge {

// One byte: the rule that every upper-casing of the program follows.
constexpr char upperCased(char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upperCase(std::string_view text);
// The same in place, keeping the storage of `text`.
void upperCaseInPlace(std::string& text) noexcept;

}  // namespace subforge

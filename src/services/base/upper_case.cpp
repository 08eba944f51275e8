// SPDX-License-Identifier: MIT
#include "services/base/upper_case.h"

namespace subforge {

// Copies the text first, so the caller's stays unchanged; both functions convert byte by byte
// through upperCased.
std::string upperCase(std::string_view text) {
  std::string result(text);
  upperCaseInPlace(result);
  return result;
}

void upperCaseInPlace(std::string& text) noexcept {
  for (char& c : text) c = upperCased(c);
}

}  // namespace subforge

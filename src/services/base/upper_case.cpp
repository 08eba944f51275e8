// SPDX-License-Identifier: MIT
#include "services/base/upper_case.h"

namespace subforge {

std::string upperCase(std::string_view text) {
  std::string result(text);
  // Plain range comparisons, unlike toupper, do not depend on the locale.
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

}  // namespace subforge

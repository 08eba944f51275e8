// SPDX-License-Identifier: MIT
// The display form of a single-precision value: a sign place (blank or "-")
// and at most 7 significant digits in fixed or exponent form, rounded half up
// on the exact value of the number.
#pragma once

#include <cstddef>
#include <string>

namespace subforge {

// Room for the longest number text: sign, 7 digits, point and "E+38".
inline constexpr std::size_t kNumberTextRoom = 16;

std::string formatNumber(float value);
// The same text into `out` (kNumberTextRoom bytes), not terminated; returns
// its length. Whole numbers of at most 7 digits, such as the line counter
// of the progress screen, take no string on the way.
std::size_t formatNumber(float value, char* out);

}  // namespace subforge

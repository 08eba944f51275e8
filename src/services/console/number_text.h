// The display form of a single-precision value: a sign place (blank or "-")
// and at most 7 significant digits in fixed or exponent form, rounded half up
// on the exact value of the number.
#pragma once

#include <string>

namespace subforge {

std::string formatNumber(float value);

}  // namespace subforge

// SPDX-License-Identifier: MIT
// The display text of a whole-number counter, counted on digit by digit:
// the progress screen shows its line counter once per station record, and
// carrying a digit costs a few instructions where formatting the float
// costs a hundred.
#pragma once

#include <cstddef>
#include <string_view>

#include "services/console/number_text.h"

namespace subforge {

class CounterText {
 public:
  // The text of `start`, a whole number from 1 to 9,999,999.
  explicit CounterText(long start);

  // formatNumber() of the counter and a blank after it, as the line counter
  // is shown; empty once the counter has left the whole numbers of at most
  // 7 digits (formatNumber() then writes the exponent form).
  std::string_view line() const {
    return digits_ == 0 ? std::string_view() : std::string_view(text_, digits_ + 2);
  }

  // The counter one higher.
  void advance();

 private:
  static constexpr std::size_t kMostDigits = 7;
  // The sign place, the digits and the blank after them.
  char text_[kMostDigits + 2] = {};
  std::size_t digits_ = 0;
};

}  // namespace subforge

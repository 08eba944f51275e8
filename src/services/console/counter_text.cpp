// SPDX-License-Identifier: MIT
#include "services/console/counter_text.h"

#include <charconv>

namespace subforge {

CounterText::CounterText(long start) {
  if (start < 1 || start > 9'999'999) return;
  text_[0] = ' ';
  char* end = std::to_chars(text_ + 1, text_ + 1 + kMostDigits, start).ptr;
  digits_ = static_cast<std::size_t>(end - (text_ + 1));
  *end = ' ';
}

void CounterText::advance() {
  if (digits_ == 0) return;
  // The last digit that is not a 9 goes up by one; the nines after it turn
  // to zeros.
  std::size_t at = digits_;
  while (at > 0 && text_[at] == '9') text_[at--] = '0';
  if (at > 0) {
    ++text_[at];
    return;
  }
  // All nines: one digit more, or past 7 digits no text at all.
  if (digits_ == kMostDigits) {
    digits_ = 0;
    return;
  }
  text_[1] = '1';
  text_[digits_ + 1] = '0';
  ++digits_;
  text_[digits_ + 1] = ' ';
}

}  // namespace subforge

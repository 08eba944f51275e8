// SPDX-License-Identifier: MIT
#include "services/console/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace subforge {

namespace {

constexpr int kSignificant = 7;

// The decimal digits of |value| rounded half up to 7 significant digits,
// with trailing zeros dropped, and the power of ten of the last digit.
struct Digits {
  std::string digits;
  int lastPower = 0;
};

Digits roundedDigits(float value) {
  // A float widened to double is exact, and printf prints the exact decimal
  // expansion of a double when asked for enough digits; 120 digits after the
  // point cover every float, subnormals included.
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "%.120e", std::fabs(static_cast<double>(value)));
  std::string mantissa;
  const char* p = buffer;
  for (; *p != 'e'; ++p)
    if (*p != '.') mantissa += *p;
  int exponent = std::atoi(p + 1);  // power of ten of the first digit

  std::string kept = mantissa.substr(0, kSignificant);
  if (mantissa[kSignificant] >= '5') {
    int i = kSignificant - 1;
    while (i >= 0 && kept[i] == '9') kept[i--] = '0';
    if (i >= 0) {
      ++kept[i];
    } else {
      kept.insert(kept.begin(), '1');
      kept.pop_back();
      ++exponent;
    }
  }
  int lastPower = exponent - (kSignificant - 1);
  while (kept.size() > 1 && kept.back() == '0') {
    kept.pop_back();
    ++lastPower;
  }
  return {kept, lastPower};
}

}  // namespace

std::size_t formatNumber(float value, char* out) {
  // Whole numbers of at most 7 digits read as themselves; this spares the
  // exact expansion on the hot path.
  const float magnitude = std::fabs(value);
  if (magnitude >= 1.0f && magnitude < 1e7f && magnitude == std::floor(magnitude)) {
    out[0] = value < 0 ? '-' : ' ';
    return static_cast<std::size_t>(
        std::to_chars(out + 1, out + kNumberTextRoom, static_cast<long>(magnitude)).ptr - out);
  }
  const std::string text = formatNumber(value);
  text.copy(out, kNumberTextRoom);
  return std::min(text.size(), kNumberTextRoom);
}

std::string formatNumber(float value) {
  std::string text(1, value < 0 ? '-' : ' ');
  if (value == 0 || std::isnan(value)) {
    text += '0';
    return text;
  }
  if (std::isinf(value)) {
    text += "INF";
    return text;
  }
  // Whole numbers of at most 7 digits read as themselves.
  const float magnitude = std::fabs(value);
  if (magnitude < 1e7f && magnitude == std::floor(magnitude)) {
    char digits[8];
    text.append(digits,
                std::to_chars(digits, digits + sizeof digits, static_cast<long>(magnitude)).ptr);
    return text;
  }

  const Digits d = roundedDigits(value);
  const int n = static_cast<int>(d.digits.size());
  const int e = d.lastPower;
  if (e >= -7 && e <= 7 && n + e <= 7) {
    if (e >= 0) {
      text += d.digits;
      text.append(e, '0');
    } else if (n + e > 0) {
      text.append(d.digits, 0, n + e);
      text += '.';
      text.append(d.digits, n + e);
    } else {
      text += '.';
      text.append(-(n + e), '0');
      text += d.digits;
    }
    return text;
  }
  text += d.digits[0];
  if (n > 1) {
    text += '.';
    text.append(d.digits, 1);
  }
  const int power = e + n - 1;
  char exponentText[16];
  std::snprintf(exponentText, sizeof exponentText, "E%c%02d", power < 0 ? '-' : '+',
                std::abs(power));
  text += exponentText;
  return text;
}

}  // namespace subforge

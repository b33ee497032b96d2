#include "model/extended.h"

#include <cstdio>
#include <ostream>

std::ostream& operator<<(std::ostream& out, SoftExtended x) {
  const char* sign = x.IsNegative() ? "-" : "";
  const int exponent = x.signExponent() & 0x7fff;
  const unsigned long long m = x.significand();
  char text[64];
  if (exponent == 0x7fff) {
    if (x.IsInf()) std::snprintf(text, sizeof text, "%sinf", sign);
    else std::snprintf(text, sizeof text, "%snan(0x%llx)", sign, m);
  } else if (m == 0) {
    std::snprintf(text, sizeof text, "%s0x0p+0", sign);
  } else {
    // The sixteen hexadecimal digits of the significand without its
    // trailing zeros, the exponent that of the first digit's lowest bit.
    char hex[24];
    std::snprintf(hex, sizeof hex, "%016llx", m);
    int length = 16;
    while (length > 1 && hex[length - 1] == '0') --length;
    hex[length] = '\0';
    const int unbiased = (exponent == 0 ? 1 : exponent) - 16383 - 3;
    std::snprintf(text, sizeof text, "%s0x%c%s%sp%+d", sign, hex[0], length > 1 ? "." : "", hex + 1, unbiased);
  }
  return out << text;
}

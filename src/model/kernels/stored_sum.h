// Sums of doubles as the model forms them: the two operands added in
// extended precision and the result rounded to double.
#pragma once

#include <cstdint>
#include <cstring>

#include "model/extended.h"

// a + b as (double)((Extended)a + b). When the exponents of the two
// operands differ by at most 10, their exact sum has at most 64 significant
// bits: the extended addition is then exact and the result is the exact sum
// rounded once, which is what the double addition gives. Only other cases
// (zeros, infinities and operands far apart) take the extended path.
[[gnu::noinline]] inline double ExtendedSum(double a, double b) {
  return static_cast<double>(static_cast<Extended>(a) + b);
}

inline double StoredSum(double a, double b) {
  std::uint64_t bitsA, bitsB;
  std::memcpy(&bitsA, &a, sizeof a);
  std::memcpy(&bitsB, &b, sizeof b);
  const int exponentA = static_cast<int>(bitsA >> 52) & 0x7ff;
  const int exponentB = static_cast<int>(bitsB >> 52) & 0x7ff;
  const bool normal = static_cast<unsigned>(exponentA - 1) < 0x7fe && static_cast<unsigned>(exponentB - 1) < 0x7fe;
  if (normal && static_cast<unsigned>(exponentA - exponentB + 10) <= 20) [[likely]] return a + b;
  return ExtendedSum(a, b);
}

// Whether a chain of additions of values from [smallest, largest], starting
// from 0, can use plain double additions: true when the values are positive
// normal doubles and `count` times the largest lies less than eleven binades
// above the smallest. Every partial sum then lies between the smallest value
// and that bound, so every addition joins operands at most 10 binades apart.
inline bool PlainSumsAreExact(double smallest, double largest, int count) {
  if (!(smallest >= 0x1p-1022)) return false;  // also false for NaN
  const double bound = largest * count;
  std::uint64_t bitsLow, bitsHigh;
  std::memcpy(&bitsLow, &smallest, sizeof smallest);
  std::memcpy(&bitsHigh, &bound, sizeof bound);
  return static_cast<int>(bitsHigh >> 52) - static_cast<int>(bitsLow >> 52) <= 10;
}

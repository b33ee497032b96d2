// Sums of doubles as the model forms them: the two operands added in
// extended precision and the result rounded to double.
#pragma once

#include <cstdint>
#include <cstring>

#include "model/arithmetic.h"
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

// f + x w as StoreDouble(f + (Extended)x * w), for f, x and w at or above
// +0: where Extended is in software, mostly without it. The exact sum T =
// f + x w is s + t + e, from Dekker's product x w = p + e (halves by
// Veltkamp's split) and the sum f + p = s + t (Knuth's), all exact for
// operands well inside the exponent range. The two extended roundings
// move T by at most 2^-64 (x w + |f + P|) <= 2^-62 2^k for s in [2^k,
// 2^(k+1)), which is 2^-9 of half a unit of s. So when |t + e| stays under
// half a unit of s by more than 2^-7 of it (for the population's
// frequencies, sums of fractions with small denominators, 13 times in 14),
// both T and the extended result round to s, which is then the
// stored sum, provided s is no power of two (below which the half unit
// halves). Every other case takes the extended path, which the x87 takes
// always.
[[gnu::noinline]] inline double ExtendedSumOfProduct(double f, double x, double w) {
  return StoreDouble(f + static_cast<Extended>(x) * w);
}
// False, and nothing in `sum`, where the quick way cannot tell.
inline bool QuickSumOfProduct(double f, double x, double w, double& sum) {
  std::uint64_t bitsF, bitsX, bitsW;
  std::memcpy(&bitsF, &f, sizeof f);
  std::memcpy(&bitsX, &x, sizeof x);
  std::memcpy(&bitsW, &w, sizeof w);
  // Exponent fields within 2^-400 .. 2^400, or +0 for x and w; f up to
  // 2^400 (+0 included); no signs, infinities or NaNs.
  const auto inRange = [](std::uint64_t bits) { return static_cast<unsigned>((bits >> 52) - (1023 - 400)) <= 800; };
  if (bitsX == 0 || bitsW == 0) {
    // x w is +0, and f + 0 is f, but for f = +0 (where +0 + +0 is +0 too).
    if (!(bitsF == 0 || inRange(bitsF))) return false;
    sum = f;
    return true;
  }
  if (!inRange(bitsX) || !inRange(bitsW) || !(bitsF == 0 || inRange(bitsF))) return false;
  constexpr double SplitFactor = 134217729.0;  // 2^27 + 1
  const double p = x * w;
  const double xScaled = x * SplitFactor, wScaled = w * SplitFactor;
  const double xHigh = xScaled - (xScaled - x), xLow = x - xHigh;
  const double wHigh = wScaled - (wScaled - w), wLow = w - wHigh;
  const double e = ((xHigh * wHigh - p) + xHigh * wLow + xLow * wHigh) + xLow * wLow;
  const double s = f + p;
  const double pPart = s - f;
  const double t = (f - (s - pPart)) + (p - pPart);
  std::uint64_t bitsS;
  std::memcpy(&bitsS, &s, sizeof s);
  if ((bitsS & ((std::uint64_t{1} << 52) - 1)) == 0) return false;  // a power of two
  // Half a unit of s, less 2^-7 of it, as the double 2^(k - 53) (1 - 2^-7).
  std::uint64_t bitsHalf = ((bitsS >> 52) - 53) << 52;
  double half;
  std::memcpy(&half, &bitsHalf, sizeof half);
  const double d = t + e;
  if (!(d < half * (1 - 0x1p-7) && -d < half * (1 - 0x1p-7))) return false;
  sum = s;
  return true;
}
inline double StoredSumOfProduct(double f, double x, double w) {
  if constexpr (ExtendedIsHardware) {
    return StoreDouble(f + static_cast<Extended>(x) * w);
  } else {
    double sum;
    if (QuickSumOfProduct(f, x, w, sum)) [[likely]] return sum;
    return ExtendedSumOfProduct(f, x, w);
  }
}

// The extended type of the model's intermediate results.
//
// Quantities are stored as doubles; the expressions that produce them are
// evaluated in the x87 80-bit extended format (a 64-bit significand and a
// 15-bit exponent, rounding to nearest even) and rounded to double when
// they are stored. Extended is that format: the processor's long double
// where it is the x87 format (x86-64 with GCC or Clang, MinGW-w64), and
// SoftExtended (soft_extended.h), the same format in software, everywhere
// else, or wherever the build asks for it (PA_SOFT_EXTENDED).
//
// Code written against Extended uses only what both offer: construction
// from double and from integers, + - * / with Extended, double or integer
// operands, comparisons, static_cast to double or to an integer
// (truncating), and the helpers below. Constants are expressions of such
// values (Extended(1) / 2147483647), never long double literals, which are
// another format on most processors.
#pragma once

#include <cfloat>
#include <cmath>
#include <limits>

#include "model/soft_extended.h"

#if !defined(PA_SOFT_EXTENDED) && defined(__x86_64__) && LDBL_MANT_DIG == 64
#define PA_HARDWARE_EXTENDED 1
using Extended = long double;
inline constexpr bool ExtendedIsHardware = true;

inline bool IsNaN(Extended x) { return std::isnan(x); }
inline bool IsInf(Extended x) { return std::isinf(x); }
inline bool IsFinite(Extended x) { return std::isfinite(x); }
inline Extended Abs(Extended x) { return std::fabs(x); }
inline Extended Floor(Extended x) { return std::floor(x); }
inline Extended Ceil(Extended x) { return std::ceil(x); }
inline Extended Trunc(Extended x) { return std::trunc(x); }
inline Extended Sqrt(Extended x) { return std::sqrt(x); }
// To the nearest integer, ties to even.
inline Extended NearbyInt(Extended x) { return std::nearbyint(x); }
#else
#define PA_HARDWARE_EXTENDED 0
using Extended = SoftExtended;
inline constexpr bool ExtendedIsHardware = false;
#endif

// The helpers for SoftExtended, which the tests use on every processor.
constexpr bool IsNaN(SoftExtended x) { return x.IsNaN(); }
constexpr bool IsInf(SoftExtended x) { return x.IsInf(); }
constexpr bool IsFinite(SoftExtended x) { return x.IsFinite(); }
constexpr SoftExtended Abs(SoftExtended x) { return x.IsNegative() ? -x : x; }
constexpr SoftExtended RoundedToInteger(SoftExtended x, SoftExtended::Rounding rounding) {
  unsigned flags = 0;
  return SoftExtended::RoundToInteger(x, rounding, flags);
}
constexpr SoftExtended Floor(SoftExtended x) { return RoundedToInteger(x, SoftExtended::Rounding::Down); }
constexpr SoftExtended Ceil(SoftExtended x) { return RoundedToInteger(x, SoftExtended::Rounding::Up); }
constexpr SoftExtended Trunc(SoftExtended x) { return RoundedToInteger(x, SoftExtended::Rounding::TowardZero); }
constexpr SoftExtended NearbyInt(SoftExtended x) { return RoundedToInteger(x, SoftExtended::Rounding::Nearest); }
inline SoftExtended Sqrt(SoftExtended x) {
  unsigned flags = 0;
  return SoftExtended::SquareRoot(x, flags);
}

static_assert(std::numeric_limits<Extended>::digits == 64, "the model needs the x87 80-bit extended format");
static_assert(std::numeric_limits<Extended>::max_exponent == 16384, "the model needs the x87 80-bit extended format");

// The extended type of the model's intermediate results.
//
// Quantities are stored as doubles; the expressions that produce them are
// evaluated in the x87 80-bit extended format (a 64-bit significand and a
// 15-bit exponent, rounding to nearest even) and rounded to double when
// they are stored. Extended is that format: the processor's long double
// where it is the x87 format.
#pragma once

#include <limits>

using Extended = long double;

static_assert(std::numeric_limits<Extended>::digits == 64, "the model needs the x87 80-bit extended format");

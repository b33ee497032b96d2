// Decimal text of doubles, the same on every target and in every locale:
// the log's numbers (printf's "%g"), the shortest text that reads back
// exactly (the tables' numbers, the parameters' texts) and the reading of a
// number's text. Each function gives exactly what the standard <charconv>
// function it names gives; where the C++ library has no floating-point
// <charconv> (Emscripten's libc++), the portable versions below stand in,
// and a test checks them against <charconv> on millions of values.
#pragma once

#include <charconv>
#include <cstddef>

namespace platform {

// Room enough for any double in any of the forms below, precision 17
// included ("-2.2250738585072014e-308" is 24 characters).
inline constexpr std::size_t DecimalCapacity = 32;

// As std::to_chars(out, out + DecimalCapacity, value): the shortest text
// that std::from_chars reads back as exactly `value`, in fixed or exponent
// notation, whichever is shorter (fixed on a tie). Returns its end.
char* WriteShortest(char* out, double value);

// As std::to_chars(out, out + DecimalCapacity, value,
// std::chars_format::general, precision), which is printf's "%.<precision>g"
// in the C locale: `precision` (1 to 17) significant digits, rounded from
// the exact binary value to nearest (ties to even), trailing zeros dropped.
char* WriteGeneral(char* out, double value, int precision);

// As std::from_chars(first, last, value): a number in fixed or exponent
// notation with an optional '-' (no '+', no blanks), or inf, infinity, nan
// and nan(chars), read as far as it goes and rounded to nearest.
// result_out_of_range, with `value` left alone, for a number beyond the
// largest double or below half the smallest subnormal.
std::from_chars_result ReadDouble(const char* first, const char* last, double& value);

// The portable versions, built on every target (the test compares them
// with <charconv> where it has them): {fmt}'s shortest and precise
// formatting and fast_float's reading, both exact.
namespace portable {
char* WriteShortest(char* out, double value);
char* WriteGeneral(char* out, double value, int precision);
std::from_chars_result ReadDouble(const char* first, const char* last, double& value);
}  // namespace portable

}  // namespace platform

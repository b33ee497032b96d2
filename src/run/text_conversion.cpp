#include "run/text_conversion.h"

#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

[[noreturn]] void Reject(std::string_view text, const char* what) {
  throw ConversionError("'" + std::string(text) + "' is not a valid " + what + " value");
}

// Skips a run of digits from position i; returns how many there were.
std::size_t SkipDigits(std::string_view s, std::size_t& i) {
  const std::size_t start = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  return i - start;
}
// Removes a leading sign, if any; true for a minus.
bool TakeSign(std::string_view& s) {
  if (s.empty() || (s.front() != '+' && s.front() != '-')) return false;
  const bool negative = s.front() == '-';
  s.remove_prefix(1);
  return negative;
}

// The "C" locale, whatever the process's locale is: the desktop program's
// application object sets the locale from the environment, and a decimal
// comma must not creep into the fields' syntax.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
  if (c == locale_t{}) throw std::system_error(errno, std::generic_category(), "the C locale");
  return c;
}
}  // namespace

std::int32_t StrToInt(std::string_view text) {
  std::string_view s = TrimBlanks(text);
  const bool negative = TakeSign(s);
  std::size_t i = 0;
  if (SkipDigits(s, i) == 0 || i != s.size()) Reject(text, "integer");
  // Parse the magnitude with room for the one value whose negative fits.
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  const std::uint64_t limit = negative ? 2147483648ULL : 2147483647ULL;
  if (ec != std::errc() || end != s.data() + s.size() || magnitude > limit) Reject(text, "integer");
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                            : static_cast<std::int64_t>(magnitude));
}

double StrToFloat(std::string_view text) {
  std::string_view s = TrimBlanks(text);
  const bool negative = TakeSign(s);
  // digits [. digits] | . digits, then an optional exponent.
  std::size_t i = 0;
  std::size_t mantissaDigits = SkipDigits(s, i);
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissaDigits += SkipDigits(s, i);
  }
  if (mantissaDigits == 0) Reject(text, "floating point");
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (SkipDigits(s, i) == 0) Reject(text, "floating point");
  }
  if (i != s.size()) Reject(text, "floating point");

  // The text is now plain decimal, which the C library converts exactly,
  // rounding to nearest whatever the number of digits or the size of the
  // exponent. Out of range it gives infinity for a value too large, which
  // is refused, and for one too small zero or the nearest subnormal, which
  // is taken (errno's ERANGE says no more than that).
  const std::string digits(s);
  char* end = nullptr;
  const double value = strtod_l(digits.c_str(), &end, CLocale());
  if (end != digits.c_str() + digits.size() || !std::isfinite(value)) Reject(text, "floating point");
  return negative ? -value : value;
}

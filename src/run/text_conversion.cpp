#include "run/text_conversion.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "platform/decimal.h"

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

// Whether plain decimal digits, with a point and an exponent perhaps, stand
// for a number below 1: one that is out of range is then too small, not
// too large.
bool BelowOne(std::string_view s) {
  long long exponent = 0;
  const std::size_t e = s.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view digits = s.substr(e + 1);
    const bool negative = TakeSign(digits);
    for (const char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1000000000000000LL);
    if (negative) exponent = -exponent;
    s = s.substr(0, e);
  }
  // The place of the first significant digit, 0 for the units.
  const std::size_t point = std::min(s.find('.'), s.size());
  const std::size_t first = s.find_first_of("123456789");
  if (first == std::string_view::npos) return true;
  const long long place = first < point ? static_cast<long long>(point - first - 1)
                                        : -static_cast<long long>(first - point);
  return place + exponent < 0;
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

  // The text is now plain decimal, which is read exactly, rounding to
  // nearest whatever the number of digits or the size of the exponent,
  // and in no locale's syntax but the C one's: the desktop program's
  // application object sets the locale from the environment, and a decimal
  // comma must not creep into the fields' syntax. A value too large is
  // refused; one too small is zero or the nearest subnormal, and taken.
  double value = 0;
  const std::from_chars_result read = platform::ReadDouble(s.data(), s.data() + s.size(), value);
  if (read.ptr != s.data() + s.size()) Reject(text, "floating point");
  if (read.ec == std::errc::result_out_of_range) {
    if (!BelowOne(s)) Reject(text, "floating point");
    value = 0;
  } else if (read.ec != std::errc() || !std::isfinite(value)) {
    Reject(text, "floating point");
  }
  return negative ? -value : value;
}

#include "run/text_conversion.h"

#include <cctype>
#include <charconv>
#include <cmath>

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

  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (end != s.data() + s.size()) Reject(text, "floating point");
  if (ec == std::errc::result_out_of_range) {
    // Out of range one way or the other: too large is an error, too small
    // to represent is zero. Whether the number is large shows in where its
    // first non-zero digit stands, relative to the decimal point.
    std::size_t pos = 0;
    long long leading = 0;  // decimal exponent of the first non-zero digit, + 1
    bool seenPoint = false, seenNonZero = false;
    long long integerDigits = 0, zerosAfterPoint = 0;
    for (; pos < s.size() && (IsDigit(s[pos]) || s[pos] == '.'); ++pos) {
      if (s[pos] == '.') { seenPoint = true; continue; }
      if (!seenNonZero && s[pos] != '0') seenNonZero = true;
      if (!seenPoint && (seenNonZero || s[pos] != '0')) ++integerDigits;
      if (seenPoint && !seenNonZero) ++zerosAfterPoint;
    }
    leading = integerDigits > 0 ? integerDigits : -zerosAfterPoint;
    long long exponent = 0;
    if (pos < s.size()) {
      std::string_view digits = s.substr(pos + 1);
      bool expNegative = false;
      if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        expNegative = digits.front() == '-';
        digits.remove_prefix(1);
      }
      for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 100000LL);
      if (expNegative) exponent = -exponent;
    }
    if (leading + exponent > 0) Reject(text, "floating point");
    value = 0;
  } else if (ec != std::errc() || !std::isfinite(value)) {
    Reject(text, "floating point");
  }
  return negative ? -value : value;
}

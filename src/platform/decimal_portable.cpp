// The portable decimal texts: {fmt} finds the shortest digits (Dragonbox)
// and rounds to a precision exactly, fast_float reads exactly (Eisel-Lemire
// with a big-number fallback). Only the layout of the shortest text, which
// <charconv> chooses otherwise than {fmt}, and the range errors of reading
// are done here.
#include <fast_float/fast_float.h>

#include <cmath>
#include <cstring>

#define FMT_HEADER_ONLY
#include <fmt/format.h>

#include "platform/decimal.h"

namespace platform::portable {
namespace {

char* Copy(char* out, const char* text) {
  const std::size_t n = std::strlen(text);
  std::memcpy(out, text, n);
  return out + n;
}

// An integer below 2^127 in plain decimal.
char* WriteInteger(char* out, unsigned __int128 value) {
  char digits[40];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

// The double's exact value, which is an integer below 2^127.
unsigned __int128 ExactInteger(double value) {
  int exponent = 0;
  const double fraction = std::frexp(value, &exponent);  // value = fraction * 2^exponent, 0.5 <= fraction < 1
  const auto significand = static_cast<unsigned __int128>(std::ldexp(fraction, 53));
  return exponent >= 53 ? significand << (exponent - 53) : significand >> (53 - exponent);
}

}  // namespace

char* WriteShortest(char* out, double value) {
  if (std::signbit(value)) *out++ = '-';
  const double magnitude = std::fabs(value);
  if (std::isnan(value)) return Copy(out, "nan");
  if (std::isinf(value)) return Copy(out, "inf");
  if (magnitude == 0) return Copy(out, "0");

  // {fmt}'s shortest text, fixed or exponent: its significant digits and
  // the decimal exponent of the first, value = d.ddd * 10^exponent.
  char text[DecimalCapacity];
  char* const end = fmt::format_to(text, "{}", magnitude);
  char digits[24];
  int count = 0, beforePoint = 0, exponent = 0;
  bool point = false;
  for (const char* c = text; c != end; ++c) {
    if (*c == '.') {
      point = true;
    } else if (*c == 'e') {
      const bool negative = c[1] == '-';
      for (c += 2; c != end; ++c) exponent = exponent * 10 + (*c - '0');
      if (negative) exponent = -exponent;
      break;
    } else if (count == 0 && *c == '0') {
      if (point) --beforePoint;  // a leading zero after the point
    } else {
      digits[count++] = *c;
      if (!point) ++beforePoint;
    }
  }
  while (count > 1 && digits[count - 1] == '0') --count;
  exponent += beforePoint - 1;

  // The shorter of the two notations, fixed on a tie.
  const int scientificLength = count + (count > 1 ? 1 : 0) + 2 + (std::abs(exponent) >= 100 ? 3 : 2);
  const int fixedLength = exponent >= count - 1 ? exponent + 1 : exponent >= 0 ? count + 1 : count + 1 - exponent;
  if (fixedLength <= scientificLength) {
    if (exponent >= count - 1) {
      // A whole number, written as the double's exact value: beyond 2^53
      // it may differ from the shortest digits padded with zeros. It has
      // at most 22 digits here, so it is below 2^74.
      return WriteInteger(out, ExactInteger(magnitude));
    }
    if (exponent >= 0) {
      std::memcpy(out, digits, static_cast<std::size_t>(exponent + 1));
      out += exponent + 1;
      *out++ = '.';
      std::memcpy(out, digits + exponent + 1, static_cast<std::size_t>(count - exponent - 1));
      return out + (count - exponent - 1);
    }
    *out++ = '0';
    *out++ = '.';
    for (int i = 0; i < -exponent - 1; ++i) *out++ = '0';
    std::memcpy(out, digits, static_cast<std::size_t>(count));
    return out + count;
  }
  *out++ = digits[0];
  if (count > 1) {
    *out++ = '.';
    std::memcpy(out, digits + 1, static_cast<std::size_t>(count - 1));
    out += count - 1;
  }
  *out++ = 'e';
  *out++ = exponent < 0 ? '-' : '+';
  const int e = std::abs(exponent);
  if (e >= 100) *out++ = static_cast<char>('0' + e / 100);
  *out++ = static_cast<char>('0' + e / 10 % 10);
  *out++ = static_cast<char>('0' + e % 10);
  return out;
}

char* WriteGeneral(char* out, double value, int precision) { return fmt::format_to(out, "{:.{}g}", value, precision); }

std::from_chars_result ReadDouble(const char* first, const char* last, double& value) {
  double read = 0;
  const fast_float::from_chars_result r = fast_float::from_chars(first, last, read);
  if (r.ec != std::errc()) return {r.ptr, r.ec};
  // fast_float rounds a number beyond the range to infinity or zero, where
  // <charconv> reports it out of range and leaves the value alone.
  const char* text = first;
  if (text != r.ptr && *text == '-') ++text;
  const bool word = text != r.ptr && (*text == 'i' || *text == 'I' || *text == 'n' || *text == 'N');
  if (!word) {
    if (std::isinf(read)) return {r.ptr, std::errc::result_out_of_range};
    if (read == 0) {
      for (const char* c = text; c != r.ptr && *c != 'e' && *c != 'E'; ++c)
        if (*c >= '1' && *c <= '9') return {r.ptr, std::errc::result_out_of_range};
    }
  }
  value = read;
  return {r.ptr, std::errc()};
}

}  // namespace platform::portable

/*
 * Converts doubles and integers to text and back, accepting text on the way in only if the whole
 * of it is one number.
 */
#include "study/number_text.h"

#include <cmath>

#include "platform/decimal.h"

void AppendDouble(std::string& out, double value) {
  char buffer[platform::DecimalCapacity];
  char* end = platform::WriteShortest(buffer, value);
  out.append(buffer, end);
  if (!std::isfinite(value)) return;
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  // "1" becomes "1.0", while "0.5" and "1e+30" already hold a point or an exponent and stay as
  // they are.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

std::string DoubleText(double value) {
  std::string text;
  AppendDouble(text, value);
  return text;
}

std::optional<double> ParseDouble(std::string_view text) {
  double value = 0;
  const char* last = text.data() + text.size();
  const auto [end, ec] = platform::ReadDouble(text.data(), last, value);
  // Reading stops at the first character that does not fit, so "1.5x" leaves `end` short of `last`
  // and is refused.
  if (text.empty() || ec != std::errc() || end != last) return std::nullopt;
  return value;
}

std::optional<std::int64_t> ParseInteger(std::string_view text) {
  std::int64_t value = 0;
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(text.data(), last, value);
  if (text.empty() || ec != std::errc() || end != last) return std::nullopt;
  return value;
}

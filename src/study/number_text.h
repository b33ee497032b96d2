// Numbers as text that reads back exactly, written the same way whatever the
// C or C++ locale is.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The shortest text that std::from_chars reads back as exactly this double
// (std::to_chars' round-trip form, '.' as the decimal point). A value whose
// text would look like an integer gets ".0" appended ("1.0", "-0.0",
// "9007199254740992.0"), so that readers that guess a column's type from its
// text, and TOML, still take it as floating. Infinities and NaN are "inf",
// "-inf" and "nan".
void AppendDouble(std::string& out, double value);
std::string DoubleText(double value);

// Integers written as such: any integral type but bool.
template <typename T>
concept IntegerValue = std::integral<T> && !std::same_as<T, bool>;

template <IntegerValue T>
void AppendInteger(std::string& out, T value) {
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

// The double that the whole text denotes, in the forms that AppendDouble
// writes and std::from_chars reads (decimal or exponent form, inf, nan);
// nullopt for anything else, including leading blanks or a '+' sign.
std::optional<double> ParseDouble(std::string_view text);
// A decimal integer that fits in 64 bits, with an optional '-'; nullopt otherwise.
std::optional<std::int64_t> ParseInteger(std::string_view text);

// Conversion of a field's text to a number, as the user typed it.
//
// Accepted: optional blanks around the number, an optional sign, decimal
// digits, and for floating values a decimal point and an exponent. Anything
// else, and any value out of range, is a conversion error whose message
// quotes the text.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A signed 32-bit integer; "'%s' is not a valid integer value" otherwise.
std::int32_t StrToInt(std::string_view text);
// A finite double; "'%s' is not a valid floating point value" otherwise.
double StrToFloat(std::string_view text);

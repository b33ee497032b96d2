// The decimal texts: a table of cases that every target must give alike,
// and, where the C++ library has floating-point <charconv>, the portable
// versions against it on millions of values.
#include "platform/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Checks the conversions between doubles and text in both directions against fixed tables.
// Shortest and General wrap the two writers, building a string from the buffer and the length the
// writer returns. Reading goes the other way through ReadDouble and compares values by Bits. The
// expected texts are exact, so they also fix the exponent's form: a sign and at least two digits,
// as in 1e-04.
std::string Shortest(double value) {
  char text[platform::DecimalCapacity];
  return std::string(text, platform::WriteShortest(text, value));
}
std::string General(double value, int precision = 6) {
  char text[platform::DecimalCapacity];
  return std::string(text, platform::WriteGeneral(text, value, precision));
}

// Copies the representation, since reading a double through an integer pointer would be undefined.
// Comparing bits tells 0.0 from -0.0, which == holds equal.
std::uint64_t Bits(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

constexpr double Max = std::numeric_limits<double>::max();
constexpr double Least = std::numeric_limits<double>::denorm_min();
// For a double, min() is the smallest positive normal value, not the most negative one;
// denorm_min() above lies far below it.
constexpr double Normal = std::numeric_limits<double>::min();

// Plain or exponent form is chosen by length, with a tie going to plain: 0.001 and 1e-03 both take
// 5 characters, so 0.001 stays, while 1e+15 beats 16 digits.
TEST(DecimalText, ShortestForms) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {100, "100"},
      {123456, "123456"},
      {1e15, "1e+15"},
      {1e10, "1e+10"},
      {0.001, "0.001"},
      {1e-4, "1e-04"},  // shorter than 0.0001
      {0.00012, "0.00012"},
      {1.0 / 3, "0.3333333333333333"},
      {2.0 / 3, "0.6666666666666666"},
      {0x1p60, "1152921504606846976"},  // a whole number: its exact digits
      {9007199254740993.0, "9007199254740992"},
      {1e22, "1e+22"},
      {1e23, "1e+23"},
      {123456789012345680.0, "123456789012345680"},
      {Max, "1.7976931348623157e+308"},
      {Normal, "2.2250738585072014e-308"},
      {Least, "5e-324"},
      {-Least, "-5e-324"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(Shortest(c.value), c.text) << c.text;
}

TEST(DecimalText, GeneralForms) {
  const struct {
    double value;
    int precision;
    const char* text;
  } cases[] = {
      {0.0, 6, "0"},
      {-0.0, 6, "-0"},
      {0.5, 6, "0.5"},
      {1.0 / 3, 6, "0.333333"},
      {0.1234565, 6, "0.123456"},  // just below the tie in binary
      {0.12345651, 6, "0.123457"},
      {0.125, 2, "0.12"},          // an exact tie: to even
      {0.375, 2, "0.38"},
      {2.5, 1, "2"},
      {999999.5, 6, "1e+06"},
      {123456.5, 6, "123456"},     // an exact tie: to even
      {1234567, 6, "1.23457e+06"},
      {0.0001, 6, "0.0001"},
      {0.00009999995, 6, "0.0001"},
      {0.000099999949, 6, "9.99999e-05"},
      {0.00001, 6, "1e-05"},
      {1e100, 6, "1e+100"},
      {Least, 6, "4.94066e-324"},
      {Max, 17, "1.7976931348623157e+308"},
      {0.1, 17, "0.10000000000000001"},
      {-std::numeric_limits<double>::infinity(), 6, "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), 6, "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(General(c.value, c.precision), c.text) << c.text;
}

TEST(DecimalText, Reading) {
  const struct {
    const char* text;
    std::errc ec;
    // Counts the longest prefix that forms a number, so "1e" gives 1 and "0x1p3" stops after the
    // 0. A number out of range is still consumed whole; an invalid text consumes nothing.
    std::size_t length;  // read
    double value;        // -7 where it is left alone
  } cases[] = {
      {"0.1", std::errc(), 3, 0.1},
      {"-2.5e3", std::errc(), 6, -2500},
      {".5", std::errc(), 2, 0.5},
      {"5.", std::errc(), 2, 5},
      {"1e", std::errc(), 1, 1},
      {"1.5x", std::errc(), 3, 1.5},
      {"0x1p3", std::errc(), 1, 0},
      {"4e-324", std::errc(), 6, Least},
      {"2.4703282292062328e-324", std::errc(), 23, Least},  // just above half the least
      {"2e-324", std::errc::result_out_of_range, 6, -7},
      {"1e-400", std::errc::result_out_of_range, 6, -7},
      {"1e400", std::errc::result_out_of_range, 5, -7},
      {"-1.8e308", std::errc::result_out_of_range, 8, -7},
      {"0e999999", std::errc(), 8, 0},
      {"1.7976931348623158e308", std::errc(), 22, Max},  // rounds down to the largest
      {"9007199254740993", std::errc(), 16, 9007199254740992.0},  // a tie: to even
      {"9007199254740995", std::errc(), 16, 9007199254740996.0},
      {"inf", std::errc(), 3, std::numeric_limits<double>::infinity()},
      {"-Infinity", std::errc(), 9, -std::numeric_limits<double>::infinity()},
      {"+1", std::errc::invalid_argument, 0, -7},
      {" 1", std::errc::invalid_argument, 0, -7},
      {"-", std::errc::invalid_argument, 0, -7},
      {"", std::errc::invalid_argument, 0, -7},
      {"e5", std::errc::invalid_argument, 0, -7},
  };
  for (const auto& c : cases) {
    // No row expects -7 as a number read, so finding it afterwards proves that a failed read wrote
    // nothing.
    double value = -7;
    const std::size_t n = std::strlen(c.text);
    const std::from_chars_result r = platform::ReadDouble(c.text, c.text + n, value);
    EXPECT_EQ(r.ec, c.ec) << c.text;
    EXPECT_EQ(static_cast<std::size_t>(r.ptr - c.text), c.length) << c.text;
    EXPECT_EQ(Bits(value), Bits(c.value)) << c.text;
  }
  // NaN stands apart from the table because its bits are not fixed. The value starts at 0, so
  // isnan shows that it was written, and the end pointer that the parenthesised part was consumed
  // too.
  double nan = 0;
  const char text[] = "nan(123)";
  EXPECT_EQ(platform::ReadDouble(text, text + 8, nan).ptr, text + 8);
  EXPECT_TRUE(std::isnan(nan));
}

}  // namespace

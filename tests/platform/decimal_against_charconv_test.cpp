// The portable decimal texts against the C++ library's <charconv>, on
// millions of values: random bit patterns over the whole range, short
// decimals (where fixed and exponent notation compete), whole numbers
// beyond 2^53, the fractions the log writes, and the neighbours of every
// boundary; texts of every length, ties between two doubles included, for
// the reading.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/decimal.h"

namespace {

double FromBits(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
std::uint64_t Bits(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Counts the values whose texts differ, and shows the first few.
class Comparison {
 public:
  explicit Comparison(const char* what) : what_(what) {}
  ~Comparison() { EXPECT_EQ(differences_, 0u) << what_ << ": " << differences_ << " of " << checked_ << " differ"; }

  void Shortest(double value) {
    char expected[64], got[64];
    const char* e = std::to_chars(expected, expected + sizeof expected, value).ptr;
    const char* g = platform::portable::WriteShortest(got, value);
    Check(value, std::string(expected, static_cast<std::size_t>(e - expected)), std::string(got, static_cast<std::size_t>(g - got)), "shortest");
  }
  void General(double value, int precision) {
    char expected[64], got[64];
    const char* e = std::to_chars(expected, expected + sizeof expected, value, std::chars_format::general, precision).ptr;
    const char* g = platform::portable::WriteGeneral(got, value, precision);
    Check(value, std::string(expected, static_cast<std::size_t>(e - expected)), std::string(got, static_cast<std::size_t>(g - got)), ("%." + std::to_string(precision) + "g").c_str());
  }
  void Read(const std::string& text) {
    double expected = -7, got = -7;
    const std::from_chars_result e = std::from_chars(text.data(), text.data() + text.size(), expected);
    const std::from_chars_result g = platform::portable::ReadDouble(text.data(), text.data() + text.size(), got);
    ++checked_;
    if (e.ec == g.ec && e.ptr == g.ptr && Bits(expected) == Bits(got)) return;
    if (++differences_ <= 10)
      ADD_FAILURE() << "reading '" << text << "': <charconv> " << expected << " (" << static_cast<int>(e.ec) << ", "
                    << e.ptr - text.data() << " read), portable " << got << " (" << static_cast<int>(g.ec) << ", "
                    << g.ptr - text.data() << " read)";
  }
  // All three: the value's texts, and the reading of its shortest text,
  // of its 17 digits and of its 6.
  void All(double value) {
    Shortest(value);
    General(value, 6);
    General(value, 17);
    char text[64];
    Read(std::string(text, std::to_chars(text, text + sizeof text, value).ptr));
    Read(std::string(text, std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 16).ptr));
    Read(std::string(text, std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6).ptr));
  }

 private:
  void Check(double value, const std::string& expected, const std::string& got, const char* form) {
    ++checked_;
    if (expected == got) return;
    if (++differences_ <= 10)
      ADD_FAILURE() << form << " of the double with bits " << std::hex << Bits(value) << ": <charconv> '" << expected
                    << "', portable '" << got << "'";
  }

  const char* what_;
  std::uint64_t checked_ = 0, differences_ = 0;
};

TEST(DecimalAgainstCharconv, RandomBitPatterns) {
  std::mt19937_64 random(20240611);
  Comparison compare("random bit patterns");
  for (int i = 0; i < 2'000'000; ++i) compare.All(FromBits(random()));
  for (int i = 0; i < 200'000; ++i) compare.General(FromBits(random()), 1 + static_cast<int>(random() % 17));
}

TEST(DecimalAgainstCharconv, ShortDecimalsAndWholeNumbers) {
  std::mt19937_64 random(7);
  Comparison compare("short decimals and whole numbers");
  // d digits times 10^k: the shortest digits are those d digits, and the
  // notations' lengths are close.
  for (int i = 0; i < 1'000'000; ++i) {
    const int digits = 1 + static_cast<int>(random() % 17);
    std::uint64_t significand = random() % 100000000000000000ULL;
    while (significand >= 10 && std::to_string(significand).size() > static_cast<std::size_t>(digits)) significand /= 10;
    const int exponent = static_cast<int>(random() % 61) - 30;
    const std::string text = std::to_string(significand) + "e" + std::to_string(exponent);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    compare.All(random() & 1 ? value : -value);
  }
  // Whole numbers from 2^53 to 10^23, whose exact digits the fixed
  // notation may show.
  for (int i = 0; i < 500'000; ++i) {
    const double significand = static_cast<double>(random() >> 11);  // below 2^53
    compare.All(std::ldexp(significand, static_cast<int>(random() % 24)));
    compare.All(std::ldexp(1.0 + std::ldexp(static_cast<double>(random() >> 12), -52), 53 + static_cast<int>(random() % 24)));
  }
  for (std::uint64_t n = 1; n < 100000; ++n) compare.All(static_cast<double>(n));
}

TEST(DecimalAgainstCharconv, FractionsAndBoundaries) {
  Comparison compare("fractions and boundaries");
  // The frequencies a log writes: counts over population sizes.
  for (int size = 1; size <= 1200; ++size)
    for (int count = 0; count <= size; ++count) compare.All(static_cast<double>(count) / size);
  // Each power of two and of ten, and their neighbours.
  std::vector<double> edges = {0.0, std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
                               std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()};
  for (int e = -1074; e <= 1023; ++e) edges.push_back(std::ldexp(1.0, e));
  for (int e = -323; e <= 308; ++e) {
    edges.push_back(std::pow(10.0, e));
    // Where %g and the shortest form change notation or round up a digit.
    for (const double mantissa : {9.999995, 9.9999950000001, 9.999994999999, 9.5, 0.5, 1.0000005})
      edges.push_back(mantissa * std::pow(10.0, e));
  }
  for (const double edge : edges) {
    double below = edge, above = edge;
    for (int step = 0; step < 4; ++step) {
      for (const double v : {below, above}) {
        compare.All(v);
        compare.All(-v);
        for (int precision = 1; precision <= 17; ++precision) compare.General(v, precision);
      }
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, std::numeric_limits<double>::infinity());
    }
  }
}

TEST(DecimalAgainstCharconv, ReadingTexts) {
  std::mt19937_64 random(11);
  Comparison compare("texts");
  // Digits of every length with exponents over the whole range and past it.
  for (int i = 0; i < 1'000'000; ++i) {
    std::string text = random() % 4 == 0 ? "-" : "";
    const int before = static_cast<int>(random() % 25), after = static_cast<int>(random() % 25);
    for (int d = 0; d < before; ++d) text += static_cast<char>('0' + random() % 10);
    if (random() % 3 != 0) text += '.';
    for (int d = 0; d < after; ++d) text += static_cast<char>('0' + random() % 10);
    if (random() % 2 == 0) text += (random() % 2 ? "e" : "E") + std::to_string(static_cast<int>(random() % 800) - 400);
    compare.Read(text);
  }
  // Ties: the exact midpoint between two neighbouring doubles, and the
  // decimals just either side of it (the midpoint has at most 770
  // significant digits; %.800e writes it exactly).
  for (int i = 0; i < 20'000; ++i) {
    const double value = FromBits(random() & 0x7fefffffffffffffULL);
    const long double middle =
        (static_cast<long double>(value) + std::nextafter(value, std::numeric_limits<double>::infinity())) / 2;
    char text[900];
    const int n = std::snprintf(text, sizeof text, "%.800Le", middle);
    std::string tie(text, static_cast<std::size_t>(n));
    compare.Read(tie);
    const std::size_t last = tie.find('e') - 1;
    for (const char digit : {'1', '9'}) {
      std::string near = tie;
      near[last] = digit;
      compare.Read(near);
    }
  }
  for (const char* text : {"inf", "-inf", "INF", "infinity", "Infinity", "infinit", "nan", "-nan", "NaN", "nan()",
                           "nan(abc_1)", "nan(", "nan(!)", "in", "n", "-", ".", "-.", ".e1", "1e", "1e+", "1e-5x",
                           "0x10", "00000.0000e-00001", "1e-400", "1e400", "2e-324", "3e-324", "-1e-400", "0e400",
                           "1.7976931348623157e308", "1.7976931348623159e308", "+1", " 1", ""})
    compare.Read(text);
}

}  // namespace

// Tick values and the heat maps' colour ramp.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "figures/drawing.h"

namespace {

using figures::NiceTicks;

// Whether `step` is 1, 2 or 5 times a power of ten.
bool IsNiceStep(double step) {
  // The small addition keeps a logarithm that rounds to just below a whole number from being
  // floored one power too low. For 0.02 the exponent is -2 and the mantissa 2.
  const double exponent = std::floor(std::log10(step) + 1e-9);
  const double mantissa = step / std::pow(10.0, exponent);
  // A mantissa of 10 is the next power of ten, so it counts as nice too.
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (std::abs(mantissa - m) < 1e-9 * m) return true;
  }
  return false;
}

// The multiples of `step` within [low, high], counted independently of the
// figures' code.
long long MultiplesWithin(double low, double high, double step) {
  long long n = 0;
  // Starts one multiple early and lets the test inside drop those below the range, so rounding in
  // the quotient cannot lose the first one. For [-250, 1250] and step 500, k runs from -2 and
  // counts 0, 500 and 1000.
  for (long long k = static_cast<long long>(std::floor(low / step)) - 1; k * step <= high * (1 + 1e-12) + 1e-12; ++k) {
    if (k * step >= low - 1e-9 * step) ++n;
  }
  return n;
}

// The nice step just below `step`: 5 -> 2 -> 1 -> 0.5.
double SmallerNiceStep(double step) {
  // Expects a step that is already nice. For 0.05 the exponent is -2, the mantissa 5 and p 0.01,
  // which gives 0.02; rounding the mantissa makes the exact comparisons below work.
  const double exponent = std::floor(std::log10(step) + 1e-9);
  const double mantissa = std::round(step / std::pow(10.0, exponent));
  const double p = std::pow(10.0, exponent);
  return mantissa == 5 ? 2 * p : mantissa == 2 ? p : 0.5 * p;
}

// Checks properties of the ticks rather than fixed lists, so a new case needs only a range and a
// limit.
TEST(NiceTicksTest, EvenlySpacedRoundValuesWithinTheRangeAndNoMoreThanAsked) {
  struct Case {
    double low, high;
    int maxTicks;
    bool integersOnly;
  };
  const Case cases[] = {
      {0, 1, 6, false},       {0, 1, 11, false},     {0, 50000, 11, true},  {0, 20, 3, true},
      {0, 30, 3, true},       {0, 1, 2, true},       {0, 7, 20, true},      {-0.03, 0.33, 8, false},
      {0.001, 0.002, 5, false}, {-250, 1250, 7, false}, {1e6, 3.2e6, 5, false}, {0.1, 0.85, 3, false},
      {0, 1234567, 9, true},  {0.45, 0.55, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "[" << c.low << ", " << c.high << "], at most " << c.maxTicks
                                      << (c.integersOnly ? ", integers" : ""));
    const std::vector<double> ticks = NiceTicks(c.low, c.high, c.maxTicks, c.integersOnly);
    ASSERT_FALSE(ticks.empty());
    EXPECT_LE(static_cast<int>(ticks.size()), c.maxTicks);
    for (double t : ticks) {
      // The tolerance scales with the range, since the cases run from thousandths to millions.
      EXPECT_GE(t, c.low - 1e-9 * std::abs(c.high - c.low));
      EXPECT_LE(t, c.high + 1e-9 * std::abs(c.high - c.low));
      if (c.integersOnly) {
        EXPECT_EQ(t, std::round(t));
      }
    }
    // A single tick has no step to check. In [0.1, 0.85] with at most 3 ticks, step 0.2 has four
    // multiples and step 0.5 only one.
    if (ticks.size() < 2) continue;
    const double step = ticks[1] - ticks[0];
    EXPECT_TRUE(IsNiceStep(step)) << "step " << step;
    for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i] - ticks[i - 1], step, 1e-9 * step);
    // Every multiple of the step in the range is a tick ...
    EXPECT_EQ(static_cast<long long>(ticks.size()), MultiplesWithin(c.low, c.high, step));
    // ... and the step is the finest that keeps to maxTicks.
    const double finer = SmallerNiceStep(step);
    // With integers only, a step of 1 cannot be refined: [0, 7] has 8 ticks where 20 are allowed,
    // and step 0.5 would still fit with 15. Elsewhere the finer step must overflow the limit, as
    // in [0, 1] with at most 6, where 0.2 gives 6 ticks and 0.1 gives 11.
    if (!c.integersOnly || finer >= 1) {
      EXPECT_GT(MultiplesWithin(c.low, c.high, finer), c.maxTicks);
    }
  }
}

TEST(NiceTicksTest, DecimalTicksAreTheNearestDoublesOfTheirValues) {
  // 0.1 x 3 would be 0.30000000000000004; the ticks are k / 10.
  const std::vector<figures::Tick> ticks = figures::NumberTicks(0, 1, 11);
  // Stops the test on a wrong count, because the loop indexes up to ticks[10].
  ASSERT_EQ(ticks.size(), 11u);
  for (int k = 0; k <= 10; ++k) {
    EXPECT_EQ(ticks[k].value, k / 10.0);
    char label[16];
    std::snprintf(label, sizeof label, "%.1f", k / 10.0);
    EXPECT_EQ(ticks[k].label, label);
  }
}

// Ends that are multiples of the step but for rounding (0.3 / 0.1 is
// 2.9999999999999996) stay ticks, at the nearest doubles of their values.
TEST(NiceTicksTest, EndsAreKeptThoughTheirQuotientsRoundAway) {
  struct Case {
    double low, high;
    int maxTicks;
    std::vector<double> ticks;
  };
  // Each limit equals the length of its list, so the step shown fits only just, with both ends
  // counted.
  const Case cases[] = {
      {0, 0.3, 4, {0, 0.1, 0.2, 0.3}},
      {0, 0.7, 8, {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7}},
      {0.1, 0.3, 3, {0.1, 0.2, 0.3}},
      {-0.3, 0, 4, {-0.3, -0.2, -0.1, 0}},
      {0, 0.06, 4, {0, 0.02, 0.04, 0.06}},
      {0.45, 0.55, 3, {0.45, 0.5, 0.55}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "[" << c.low << ", " << c.high << "], at most " << c.maxTicks);
    // Compares the doubles exactly, without a tolerance; only a zero may differ in sign, as -0.0
    // equals 0.
    EXPECT_EQ(NiceTicks(c.low, c.high, c.maxTicks), c.ticks);
  }
}

TEST(NiceTicksTest, DegenerateRanges) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Equal ends give their one value. A reversed or non-finite range, or a limit of 0, gives an
  // empty list, which callers must be ready for.
  EXPECT_EQ(NiceTicks(0.25, 0.25, 5), std::vector<double>{0.25});
  EXPECT_TRUE(NiceTicks(1, 0, 5).empty());
  EXPECT_TRUE(NiceTicks(nan, 1, 5).empty());
  EXPECT_TRUE(NiceTicks(0, inf, 5).empty());
  EXPECT_TRUE(NiceTicks(0, 1, 0).empty());
}

TEST(NiceCeilingTest, SmallestOneTwoOrFiveTimesAPowerOfTenAtLeastTheValue) {
  struct Case {
    double value, ceiling;
  };
  // An exact 2 or 20 stays as it is, while 7 passes 5 and goes on to 10. Zero, negative values and
  // NaN have no power of ten to start from and must give 1.
  const Case cases[] = {{0.3, 0.5},   {1, 1},     {1.01, 2},  {2, 2},   {4.9, 5},
                        {7, 10},      {20, 20},   {21, 50},   {0.012, 0.02}, {123456, 200000},
                        {0, 1},       {-3, 1},    {std::numeric_limits<double>::quiet_NaN(), 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "value " << c.value);
    EXPECT_DOUBLE_EQ(figures::NiceCeiling(c.value), c.ceiling);
  }
}

TEST(RampColorTest, LightnessGrowsAlongTheRampAndEndsAreClamped) {
  // Weighs the channels by their share in perceived brightness, green the most; the weights add up
  // to 1.
  auto lightness = [](figures::Color c) { return 0.299 * c.red + 0.587 * c.green + 0.114 * c.blue; };
  // Lies below any lightness of a colour with channels from 0 up, so even a black first sample
  // passes the strict comparison.
  double previous = -1;
  for (int i = 0; i <= 100; ++i) {
    const double l = lightness(figures::RampColor(i / 100.0));
    EXPECT_GT(l, previous) << "at " << i / 100.0;
    previous = l;
  }
  EXPECT_EQ(figures::RampColor(-2), figures::RampColor(0));
  EXPECT_EQ(figures::RampColor(7), figures::RampColor(1));
  // NaN fails every ordered comparison, so clamping by comparisons alone may let it through; it
  // must give the low end's colour.
  EXPECT_EQ(figures::RampColor(std::numeric_limits<double>::quiet_NaN()), figures::RampColor(0));
}

}  // namespace

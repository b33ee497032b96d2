// The generator and the exactness of the integer shortcuts that replace the
// floating comparisons of a draw.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "model/arithmetic.h"
#include "model/kernels/stored_sum.h"
#include "support.h"

namespace {

constexpr std::int64_t M = 2147483647;

using RandomTest = EngineTest;

TEST_F(RandomTest, FirstDrawFromStateOne) {
  EXPECT_EQ(random.State(), 1);
  EXPECT_EQ(DrawsTakenBy(random, [&] { EXPECT_EQ(random.RandomUniform(), Extended(48271) / 2147483647); }), 1u);
  EXPECT_EQ(random.State(), 48271);
}

using RandomByCode = EngineTestByCode;
INSTANTIATE_BY_CODE(RandomByCode);

TEST_P(RandomByCode, PublishedCheckValueAfterTenThousandDraws) {
  for (int i = 0; i < 10000; ++i) random.RandomUniform();
  EXPECT_EQ(random.State(), 399268537);
}

// The block generator against one Schrage step at a time, across many block
// refills, from several starting states and after scripted states.
TEST_P(RandomByCode, BlockGeneratorFollowsSchrageStep) {
  struct Start {
    std::int32_t state;
    int steps;
  };
  const Start starts[] = {{1, 1000000}, {2147483646, 5000}, {1899818559, 5000}, {44488, 5000}, {1073741824, 5000}};
  for (const Start& s : starts) {
    SCOPED_TRACE(s.state);
    RandomSource source(s.state, kernels);
    std::int32_t expected = s.state;
    for (int i = 0; i < s.steps; ++i) {
      expected = LehmerStep(expected);
      const std::uint64_t before = source.DrawCount();
      const std::int32_t got = source.NextState();
      ASSERT_EQ(got, expected) << "step " << i;
      ASSERT_EQ(source.DrawCount(), before + 1);
      ASSERT_EQ(source.State(), expected);
    }
  }

  // Part-way through a block: scripted states come out as given, then the
  // sequence goes on from the last of them.
  RandomSource scripted(12345, kernels);
  for (int i = 0; i < 700; ++i) scripted.NextState();
  const std::vector<std::int32_t> script = {5, 2147483646, 1, 777777777};
  scripted.Script(script);
  for (std::int32_t s : script) EXPECT_EQ(scripted.NextState(), s);
  std::int32_t expected = script.back();
  for (int i = 0; i < 3000; ++i) {
    expected = LehmerStep(expected);
    ASSERT_EQ(scripted.NextState(), expected) << "after the script, step " << i;
  }

  // Stages take their draws in runs of up to 2048 at once and give back the
  // ones they do not use: single draws and runs of every length, across
  // block ends and across scripted states, still follow the sequence.
  RandomSource source(99, kernels);
  std::int32_t last = 99;           // the state of the last draw
  std::deque<std::int32_t> queued;  // scripted or given-back states still to come
  auto following = [&] {
    if (queued.empty()) return LehmerStep(last);
    const std::int32_t s = queued.front();
    queued.pop_front();
    return s;
  };
  std::int32_t mix = 1;
  for (int round = 0; round < 3000; ++round) {
    mix = LehmerStep(mix);
    if (round % 50 == 0) {
      const std::int32_t scripted[] = {static_cast<std::int32_t>(1 + mix % 1000), 2147483646, 5};
      source.Script(scripted);
      queued.assign(std::begin(scripted), std::end(scripted));
    }
    const int count = round % 7 == 0 ? 2048 : mix % 300;
    const int giveBack = round % 3 == 0 ? count / 2 : 0;
    const std::uint64_t before = source.DrawCount();
    const std::int32_t* states = source.TakeStates(count);
    for (int i = 0; i < count; ++i) {
      last = following();
      ASSERT_EQ(states[i], last) << "round " << round << " state " << i;
    }
    source.GiveBackStates(giveBack);
    for (int i = count - 1; i >= count - giveBack; --i) queued.push_front(states[i]);
    if (giveBack > 0) last = states[count - giveBack - 1];
    ASSERT_EQ(source.DrawCount(), before + static_cast<std::uint64_t>(count - giveBack));
    if (count - giveBack > 0) {
      ASSERT_EQ(source.State(), last);
    }
    const std::int32_t single = following();
    ASSERT_EQ(source.NextState(), single) << "round " << round;
    last = single;
  }
}

// The state whose successor is 1 (48271^-1 mod M) and the one whose
// successor is M - 1 give the extreme draws, neither 0 nor 1.
TEST_F(RandomTest, ExtremeDrawsLieStrictlyBetweenZeroAndOne) {
  EXPECT_EQ(LehmerStep(1899818559), 1);
  EXPECT_EQ(LehmerStep(static_cast<std::int32_t>(M - 1899818559)), M - 1);

  RandomSource beforeSmallest(1899818559);
  const Extended smallest = beforeSmallest.RandomUniform();
  EXPECT_EQ(beforeSmallest.State(), 1);
  RandomSource beforeLargest(static_cast<std::int32_t>(M - 1899818559));
  const Extended largest = beforeLargest.RandomUniform();
  EXPECT_EQ(beforeLargest.State(), M - 1);

  EXPECT_GT(smallest, 0);
  EXPECT_LT(largest, 1);
  EXPECT_EQ(smallest, Extended(1) / 2147483647);
  EXPECT_EQ(largest, Extended(2147483646) / 2147483647);
  EXPECT_LT(static_cast<double>(largest), 1.0);  // still below 1 once stored as a double
}

TEST_F(RandomTest, IndexDrawOverTwentyOfTheFirstDrawIsZero) {
  EXPECT_EQ(random.DrawIndex(20), 0);
  EXPECT_EQ(random.State(), 48271);
}

// p = 0 never passes and p = 1 always does, even at the extreme draws, and
// each test takes its one draw.
TEST_F(RandomTest, ChanceTestsAtZeroAndOneStillTakeTheirDraw) {
  for (std::int32_t state : {SmallestDraw, LargestDraw, 48271}) {
    SCOPED_TRACE(state);
    const std::int32_t script[] = {state, state, state, state};
    random.Script(script);
    EXPECT_EQ(DrawsTakenBy(random, [&] { EXPECT_FALSE(random.DrawBelow(0)); }), 1u);
    EXPECT_EQ(DrawsTakenBy(random, [&] { EXPECT_TRUE(random.DrawBelow(1)); }), 1u);
    EXPECT_EQ(DrawsTakenBy(random, [&] { EXPECT_FALSE(ChanceThreshold::Below(0).Draw(random)); }), 1u);
    EXPECT_EQ(DrawsTakenBy(random, [&] { EXPECT_TRUE(ChanceThreshold::Below(1).Draw(random)); }), 1u);
  }
}

// t within 3 of every boundary ceil(k M / n) between index values, for
// every n up to the largest list a run draws from, plus random states.
TEST_F(RandomTest, IndexOfStateEqualsTruncatedExtendedProduct) {
  auto check = [](std::int64_t t, int n) {
    if (t < 1 || t > M - 1) return;
    const int literal = static_cast<int>(DrawValue(static_cast<std::int32_t>(t)) * n);
    ASSERT_EQ(IndexOfState(static_cast<std::int32_t>(t), n), literal) << "t " << t << " n " << n;
  };
  for (int n = 0; n <= 2000; ++n) {
    for (std::int64_t k = 0; k <= n; ++k) {
      const std::int64_t boundary = n == 0 ? 1 : (k * M + n - 1) / n;
      for (std::int64_t t = boundary - 3; t <= boundary + 3; ++t) check(t, n);
    }
    if (HasFatalFailure()) return;
  }
  std::int32_t t = 1;
  for (int i = 0; i < 200000; ++i) {
    t = LehmerStep(t);
    check(t, 1 + i % 2000);
    if (HasFatalFailure()) return;
  }
}

TEST_F(RandomTest, CoinThresholdIsTheHalfOfTheDrawValues) {
  std::vector<std::int64_t> states = {1, 2, M - 2, M - 1};
  for (std::int64_t t = CoinThreshold - 3; t <= CoinThreshold + 3; ++t) states.push_back(t);
  for (std::int64_t t : states) {
    const auto s = static_cast<std::int32_t>(t);
    EXPECT_EQ(s < CoinThreshold, DrawValue(s) < 0.5) << t;
  }
}

// A prepared chance test decides every state as the floating comparison of
// the draw value with p does: at the extremes, near p * M and around the
// prepared limit itself.
TEST_F(RandomTest, ChanceThresholdMatchesFloatingComparison) {
  const double denormal = std::numeric_limits<double>::denorm_min();
  const double probabilities[] = {
      0, -0.0, 1, -1, 2, 0.005, 0.25, 0.14, 1.0 / 3, 0.5, 1e308, -1e308,
      std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(), denormal, 1000 * denormal,
      std::numeric_limits<double>::min(), 1e-10, 1.0 / 2147483647, std::nextafter(1.0, 0.0),
      static_cast<double>(DrawValue(1)), static_cast<double>(DrawValue(2)),
      static_cast<double>(DrawValue(48271)), static_cast<double>(DrawValue(123456789)),
      static_cast<double>(DrawValue(CoinThreshold)), static_cast<double>(DrawValue(CoinThreshold - 1)),
      static_cast<double>(DrawValue(1500000000)), static_cast<double>(DrawValue(2147483645)),
      static_cast<double>(DrawValue(2147483646)),
      static_cast<double>(DrawValue(1879048703)),  // exactly a draw value
      static_cast<double>(DrawValue(1879049215))};
  for (double p : probabilities) {
    SCOPED_TRACE(testing::Message() << "p = " << p);
    const ChanceThreshold below = ChanceThreshold::Below(p), atMost = ChanceThreshold::AtMost(p);
    std::vector<std::int64_t> states = {1, 2, 3, M - 3, M - 2, M - 1};
    const Extended scaled = std::isfinite(p) ? Floor(static_cast<Extended>(p) * M) : 0;
    const std::int64_t near = scaled < 1 ? 1 : scaled > M - 1 ? M - 1 : static_cast<std::int64_t>(scaled);
    for (std::int64_t centre : {near, below.limit(), atMost.limit()})
      for (std::int64_t t = centre - 3; t <= centre + 3; ++t) states.push_back(t);
    for (std::int64_t t : states) {
      if (t < 1 || t > M - 1) continue;
      const auto s = static_cast<std::int32_t>(t);
      EXPECT_EQ(below.Passes(s), DrawValue(s) < p) << "below, t " << t;
      EXPECT_EQ(atMost.Passes(s), DrawValue(s) <= p) << "at most, t " << t;
    }
  }
}

// The same for probabilities held in extended precision, such as a
// civilian's chance of death deltaC d: each is compared unrounded, so a draw
// value itself, or a product that no double holds, splits the states where
// the extended value lies, not where its double would.
TEST_F(RandomTest, ChanceThresholdOfAnExtendedProbabilityComparesItUnrounded) {
  std::vector<Extended> probabilities = {static_cast<Extended>(2.5) * 0.14, static_cast<Extended>(2.5) * (1.0 / 3),
                                         static_cast<Extended>(0.7) * 0.3, Extended(1) / 3};
  for (std::int32_t t : {2, 48271, 123456789, CoinThreshold - 1, 1879048703, 2147483645}) {
    probabilities.push_back(DrawValue(t));
    probabilities.push_back((DrawValue(t) + DrawValue(t + 1)) / 2);
  }
  int roundedOtherwise = 0;  // states that the rounded probability would decide the other way
  for (const Extended p : probabilities) {
    SCOPED_TRACE(testing::Message() << "p = " << static_cast<double>(p));
    const ChanceThreshold below = ChanceThreshold::Below(p);
    const std::int64_t near = static_cast<std::int64_t>(Floor(p * M));
    for (std::int64_t centre : {near, below.limit()}) {
      for (std::int64_t t = centre - 3; t <= centre + 3; ++t) {
        if (t < 1 || t > M - 1) continue;
        const auto s = static_cast<std::int32_t>(t);
        EXPECT_EQ(below.Passes(s), DrawValue(s) < p) << "t " << t;
        roundedOtherwise += (DrawValue(s) < p) != (DrawValue(s) < static_cast<double>(p));
      }
    }
  }
  EXPECT_GT(roundedOtherwise, 0);  // the cases tell the two apart
}

// Where QuickSumOfProduct gives an answer, it is the stored extended sum
// f + x w: for operands of every exponent it takes, for the population
// frequencies' own (census fractions and group weights summed from 0), and
// at and beside the ends of its range. It answers for most operands and
// refuses those it does not take.
TEST_F(RandomTest, QuickSumOfProductIsTheStoredExtendedSum) {
  std::mt19937_64 bits(2024);
  const auto randomDouble = [&](int lowest, int highest) {
    const int exponent = lowest + static_cast<int>(bits() % static_cast<std::uint64_t>(highest - lowest + 1));
    return std::ldexp(1.0 + static_cast<double>(bits() >> 12) * 0x1p-52, exponent);
  };
  long answered = 0, asked = 0;
  const auto check = [&](double f, double x, double w) {
    ++asked;
    double quick = 0;
    if (!QuickSumOfProduct(f, x, w, quick)) return;
    ++answered;
    const double extended = static_cast<double>(f + static_cast<Extended>(x) * w);
    ASSERT_EQ(std::memcmp(&quick, &extended, sizeof quick), 0)
        << std::hexfloat << "f " << f << " x " << x << " w " << w << ": " << quick << " for " << extended;
  };
  for (int i = 0; i < 1000000; ++i) {
    check(randomDouble(-40, 2), randomDouble(-40, 2), randomDouble(-40, 2));
    check(randomDouble(-400, 400), randomDouble(-200, 200), randomDouble(-200, 200));
    if (HasFatalFailure()) return;
  }
  // Sums of fraction times weight from 0, group by group.
  for (int population = 0; population < 20000; ++population) {
    double f = 0;
    const int members = 40 + static_cast<int>(bits() % 1000);
    for (int g = 0; g < 20; ++g) {
      const int size = 1 + static_cast<int>(bits() % 60), count = static_cast<int>(bits() % (size + 1));
      const double x = static_cast<double>(static_cast<Extended>(count) / size);
      const double w = static_cast<double>(static_cast<Extended>(size) / members);
      check(f, x, w);
      if (HasFatalFailure()) return;
      f = static_cast<double>(f + static_cast<Extended>(x) * w);
    }
  }
  EXPECT_GT(answered, asked * 95 / 100);
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  for (double edge : {0x1p-400, 0x1p400, 0x1.fffffffffffffp400, 0x1p-399, 1.0})
    for (double other : {0.0, 0.5, 0x1p-400, 0x1.8p-200}) {
      check(edge, other, 0.75);
      check(other, edge, 0.75);
      check(0.0, edge, other);
    }
  double ignored = 0;
  for (double refused : {-1.0, -0.0, 0x1p-401, 0x1p401, inf, nan, std::numeric_limits<double>::denorm_min()}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(QuickSumOfProduct(refused, 0.5, 0.5, ignored));
    EXPECT_FALSE(QuickSumOfProduct(0.5, refused, 0.5, ignored));
    EXPECT_FALSE(QuickSumOfProduct(0.5, 0.5, refused, ignored));
  }
}

// Where PlainSumsAreExact allows plain double additions, a whole chain of
// them from 0 gives every running total exactly as the extended sums would:
// random chains of values drawn from the allowed range, near and at the
// limit of the spread it accepts; and it refuses what it must refuse.
TEST_F(RandomTest, PlainSumsAgreeWithExtendedSumsWhereAllowed) {
  std::int32_t t = 7;
  auto next = [&t] { return t = LehmerStep(t); };
  auto uniform = [&] { return next() / 2147483647.0; };
  int allowed = 0;
  for (int chain = 0; chain < 20000; ++chain) {
    const int count = 1 + next() % 200;
    const double smallest = std::ldexp(1.0 + uniform(), next() % 60 - 30);
    const double largest = smallest * std::ldexp(1.0 + uniform(), next() % 12);
    if (!PlainSumsAreExact(smallest, largest, count)) continue;
    ++allowed;
    double plain = 0, extended = 0;
    for (int k = 0; k < count; ++k) {
      const double v = k == 0 ? smallest : k == 1 ? largest : smallest + (largest - smallest) * uniform();
      plain += v;
      extended = static_cast<double>(static_cast<Extended>(extended) + v);
      ASSERT_EQ(plain, extended) << "chain " << chain << ", value " << k;
    }
  }
  EXPECT_GT(allowed, 2000);  // the property was exercised, not skipped
  const double inf = std::numeric_limits<double>::infinity();
  for (double smallest : {0.0, -1.0, std::numeric_limits<double>::denorm_min(), std::nan("")})
    EXPECT_FALSE(PlainSumsAreExact(smallest, 1.0, 2)) << smallest;
  EXPECT_FALSE(PlainSumsAreExact(1.0, inf, 2));
  EXPECT_FALSE(PlainSumsAreExact(1.0, 1e308, 26));  // the bound overflows
  EXPECT_FALSE(PlainSumsAreExact(1.0, 1.0, 2048));  // eleven binades apart
  EXPECT_TRUE(PlainSumsAreExact(1.0, 1.0, 1024));
}

// The stored sum of two doubles, which the parent search forms for every
// running total, is the extended sum rounded once to double: whatever the
// distance between the exponents, with zeros, subnormals and infinities.
TEST_F(RandomTest, StoredSumIsTheExtendedSumRounded) {
  const double inf = std::numeric_limits<double>::infinity();
  const double special[] = {0.0, -0.0, 1.0, -1.0, 0.1, 1.0 / 3, std::ldexp(1.0, -53), std::ldexp(1.0, -1074),
                            std::numeric_limits<double>::min(), 1e308, -1e308, inf, -inf,
                            std::nextafter(1.0, 0.0), std::ldexp(1.0, 10), std::ldexp(1.0, 11)};
  auto check = [](double a, double b) {
    const double literal = static_cast<double>(static_cast<Extended>(a) + b);
    const double got = StoredSum(a, b);
    ASSERT_TRUE(got == literal || (std::isnan(got) && std::isnan(literal))) << a << " + " << b;
    ASSERT_EQ(std::signbit(got), std::signbit(literal)) << a << " + " << b;
  };
  for (double a : special)
    for (double b : special) check(a, b);
  std::int32_t t = 1;
  auto next = [&t] { return t = LehmerStep(t); };
  for (int i = 0; i < 300000; ++i) {
    const double a = std::ldexp(1.0 + next() / 2147483648.0, next() % 40 - 20) * (next() % 2 ? 1 : -1);
    const int apart = next() % 16;  // exponent distance 0 ... 15
    const double b = std::ldexp(1.0 + next() / 2147483648.0 + next() / 9007199254740992.0,
                                std::ilogb(a) - apart) * (next() % 2 ? 1 : -1);
    check(a, b);
    check(b, a);
    if (HasFatalFailure()) return;
  }
}

TEST_F(RandomTest, CensusFractionIsTheExtendedQuotientRounded) {
  for (int n = 1; n <= MaxMembers; ++n)
    for (int k = 0; k <= n; ++k)
      ASSERT_EQ(CensusFraction(k, n), static_cast<double>(static_cast<Extended>(k) / n)) << k << "/" << n;
}

}  // namespace

// The recorder: which generations each slot holds, their extremes, the phase
// histogram, and memory that neither grows with the run nor is taken while
// it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include "figures/run_recorder.h"
#include "support.h"

namespace {

using figures::RunRecorder;

// A test series: a value of each series for every generation.
struct Generation {
  double fA, fP, fPA;
  int wars;
};

// Draws every generation from one generator in order, so a seed gives the same series again within
// a build. Frequencies lie in [0, 1), and the wars are 0 to 10 doubled, so even numbers up to 20.
std::vector<Generation> RandomSeries(int total, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  std::uniform_int_distribution<int> wars(0, 10);
  std::vector<Generation> series(static_cast<std::size_t>(total));
  for (Generation& g : series) g = {unit(random), unit(random), unit(random), 2 * wars(random)};
  return series;
}

// The slot of generation g, by the definition: floor(g x slots / total).
int SlotOf(int g, int slots, int total) {
  // Widened before the product: generation 3000000 times 1000 slots is past an int's range. With
  // 1001 generations in 1000 slots, generations 0 and 1 share slot 0 and each later one has its
  // own.
  return static_cast<int>(static_cast<std::int64_t>(g) * slots / total);
}

// Works out each slot's extremes straight from the series and compares them with the recorder's.
// The run must already hold every generation of the series. A failed ASSERT leaves this function
// only; the calling test goes on.
void ExpectSlotsHoldTheirGenerationsExtremes(const RunRecorder& run, const std::vector<Generation>& series) {
  const int total = static_cast<int>(series.size());
  const int slots = static_cast<int>(run.Slots().size());
  // A run shorter than its columns has one slot per generation: 30 generations on 8000 columns
  // give 30 slots.
  ASSERT_EQ(slots, std::min(total, run.Columns()));
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Extremes {
    // Starting from the opposite infinities makes a slot's first value both its minimum and its
    // maximum.
    double minA = inf, maxA = -inf, minP = inf, maxP = -inf, minPA = inf, maxPA = -inf;
    int minWars = std::numeric_limits<int>::max(), maxWars = std::numeric_limits<int>::min();
  };
  std::vector<Extremes> expected(static_cast<std::size_t>(slots));
  for (int g = 0; g < total; ++g) {
    Extremes& e = expected[static_cast<std::size_t>(SlotOf(g, slots, total))];
    const Generation& v = series[static_cast<std::size_t>(g)];
    e.minA = std::min(e.minA, v.fA), e.maxA = std::max(e.maxA, v.fA);
    e.minP = std::min(e.minP, v.fP), e.maxP = std::max(e.maxP, v.fP);
    e.minPA = std::min(e.minPA, v.fPA), e.maxPA = std::max(e.maxPA, v.fPA);
    e.minWars = std::min(e.minWars, v.wars), e.maxWars = std::max(e.maxWars, v.wars);
  }
  for (int s = 0; s < slots; ++s) {
    const RunRecorder::Slot& got = run.Slots()[static_cast<std::size_t>(s)];
    const Extremes& want = expected[static_cast<std::size_t>(s)];
    SCOPED_TRACE(::testing::Message() << "slot " << s);
    ASSERT_FALSE(got.Empty());
    // Compared exactly: the recorder has to keep the doubles it was given, with no rounding or
    // averaging.
    EXPECT_EQ(got.minA, want.minA);
    EXPECT_EQ(got.maxA, want.maxA);
    EXPECT_EQ(got.minP, want.minP);
    EXPECT_EQ(got.maxP, want.maxP);
    EXPECT_EQ(got.minPA, want.minPA);
    EXPECT_EQ(got.maxPA, want.maxPA);
    EXPECT_EQ(got.minWars, want.minWars);
    EXPECT_EQ(got.maxWars, want.maxWars);
  }
}

struct Shape {
  int total, columns;
};
// The totals 999, 1000 and 1001 stand around the point where generations begin to share slots, and
// 100003 on 977 does not divide evenly.
const Shape shapes[] = {
    {1, 1000},    {7, 100},     {999, 1000},  {1000, 1000}, {1001, 1000},
    {1234, 1000}, {50000, 1000}, {99999, 1000}, {100003, 977}, {30, 8000},
};

TEST(RunRecorderTest, EachSlotHoldsTheExtremesOfItsGenerations) {
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(::testing::Message() << shape.total << " generations, " << shape.columns << " columns");
    const std::vector<Generation> series = RandomSeries(shape.total, static_cast<unsigned>(shape.total));
    RunRecorder run(shape.total, shape.columns);
    for (int g = 0; g < shape.total; ++g) {
      const Generation& v = series[static_cast<std::size_t>(g)];
      run.Add(g, v.fA, v.fP, v.fPA, v.wars);
    }
    ExpectSlotsHoldTheirGenerationsExtremes(run, series);
    EXPECT_EQ(run.RecordedGenerations(), shape.total);
    EXPECT_EQ(run.LastGeneration(), shape.total - 1);
  }
}

TEST(RunRecorderTest, GenerationsInAnyOrderLandInTheSameSlots) {
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(::testing::Message() << shape.total << " generations, " << shape.columns << " columns");
    const std::vector<Generation> series = RandomSeries(shape.total, 7);
    std::vector<int> order(static_cast<std::size_t>(shape.total));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    RunRecorder run(shape.total, shape.columns);
    for (int g : order) {
      const Generation& v = series[static_cast<std::size_t>(g)];
      run.Add(g, v.fA, v.fP, v.fPA, v.wars);
    }
    ExpectSlotsHoldTheirGenerationsExtremes(run, series);
    // In a shuffled order the last generation added is seldom the highest, so LastGeneration must
    // return the highest number seen.
    EXPECT_EQ(run.LastGeneration(), shape.total - 1);
  }
}

TEST(RunRecorderTest, GenerationsOutsideTheRunAreIgnored) {
  RunRecorder run(500, 100);
  // -1 and 500 are the nearest numbers outside 0 to 499; the int limits would break slot
  // arithmetic that ran before the range check.
  for (int g : {-1, 500, 501, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
    run.Add(g, 0.5, 0.5, 0.5, 2);
  }
  EXPECT_EQ(run.RecordedGenerations(), 0);
  EXPECT_EQ(run.LastGeneration(), -1);
  for (const RunRecorder::Slot& s : run.Slots()) EXPECT_TRUE(s.Empty());
  for (std::uint32_t visits : run.PhaseCells()) EXPECT_EQ(visits, 0u);
}

TEST(RunRecorderTest, FrequenciesOutsideTheUnitIntervalAreTakenAtTheNearerEnd) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double given, recorded;
  };
  // NaN compares false with both ends, so limiting by comparisons alone may let it through; here
  // it has to be recorded as 0.
  const Case cases[] = {{-0.5, 0}, {1.5, 1}, {-inf, 0}, {inf, 1}, {nan, 0}, {-0.0, 0}, {0.25, 0.25}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "given " << c.given);
    RunRecorder run(1, 100);
    run.Add(0, c.given, c.given, c.given, 4);
    const RunRecorder::Slot& s = run.Slots()[0];
    for (double v : {s.minA, s.maxA, s.minP, s.maxP, s.minPA, s.maxPA}) EXPECT_EQ(v, c.recorded);
    const int bin = RunRecorder::PhaseBin(c.recorded);
    // All three series get the same value, so the visit is on the histogram's diagonal and this
    // index is right whichever axis is the row.
    EXPECT_EQ(run.PhaseCells()[static_cast<std::size_t>(bin * RunRecorder::PhaseBins + bin)], 1u);
  }
}

TEST(RunRecorderTest, PhaseBinsSplitTheUnitIntervalEvenlyAndHoldOneInTheLast) {
  constexpr int n = RunRecorder::PhaseBins;
  EXPECT_EQ(RunRecorder::PhaseBin(0), 0);
  // 1 times the number of bins is one past the last bin, so the top end needs its own treatment to
  // stay inside the histogram.
  EXPECT_EQ(RunRecorder::PhaseBin(1), n - 1);
  for (int bin = 0; bin < n; ++bin) {
    SCOPED_TRACE(::testing::Message() << "bin " << bin);
    const double low = static_cast<double>(bin) / n, high = static_cast<double>(bin + 1) / n;
    EXPECT_EQ(RunRecorder::PhaseBin(low + 0.25 / n), bin);
    EXPECT_EQ(RunRecorder::PhaseBin(high - 0.25 / n), bin);
  }
}

TEST(RunRecorderTest, PhaseCellsCountTheGenerationsAtEachPoint) {
  struct Visit {
    double fA, fP;
    int generations;
  };
  // The first and third points mirror each other with 40 and 1 visits, so swapped axes would show.
  // The last one lands in a corner cell.
  const Visit visits[] = {{0.305, 0.705, 40}, {0.805, 0.205, 7}, {0.705, 0.305, 1}, {0, 1, 3}};
  int total = 0;
  for (const Visit& v : visits) total += v.generations;
  RunRecorder run(total, 100);
  int g = 0;
  for (const Visit& v : visits) {
    for (int i = 0; i < v.generations; ++i) run.Add(g++, v.fA, v.fP, 0, 0);
  }
  std::vector<std::uint32_t> expected(RunRecorder::PhaseBins * RunRecorder::PhaseBins, 0);
  for (const Visit& v : visits) {
    // fP picks the row and fA the column within it.
    const int cell = RunRecorder::PhaseBin(v.fP) * RunRecorder::PhaseBins + RunRecorder::PhaseBin(v.fA);
    expected[static_cast<std::size_t>(cell)] += static_cast<std::uint32_t>(v.generations);
  }
  const std::span<const std::uint32_t> cells = run.PhaseCells();
  EXPECT_TRUE(std::equal(cells.begin(), cells.end(), expected.begin(), expected.end()));
}

TEST(RunRecorderTest, ARunStoppedEarlyLeavesTheLaterSlotsEmpty) {
  RunRecorder run(50000, 1000);
  for (int g = 0; g <= 12345; ++g) run.Add(g, 0.5, 0.5, 0.5, 0);
  EXPECT_EQ(run.RecordedGenerations(), 12346);
  EXPECT_EQ(run.LastGeneration(), 12345);
  // Slot 246, which holds generations 12300 to 12349. It received 46 of its 50 and must not count
  // as empty.
  const int lastSlot = SlotOf(12345, 1000, 50000);
  for (int s = 0; s < 1000; ++s) EXPECT_EQ(run.Slots()[static_cast<std::size_t>(s)].Empty(), s > lastSlot) << "slot " << s;
}

TEST(RunRecorderTest, RejectsARunWithoutGenerationsAndPanelsOutOfRange) {
  struct Case {
    int total, columns;
  };
  for (const Case& c : {Case{0, 1000}, Case{-5, 1000}, Case{100, RunRecorder::MinColumns - 1},
                        Case{100, RunRecorder::MaxColumns + 1}, Case{100, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.total << " generations, " << c.columns << " columns");
    EXPECT_THROW(RunRecorder(c.total, c.columns), std::invalid_argument);
  }
  EXPECT_NO_THROW(RunRecorder(1, RunRecorder::MinColumns));
  EXPECT_NO_THROW(RunRecorder(1, RunRecorder::MaxColumns));
}

TEST(RunRecorderTest, MemoryDoesNotGrowWithTheRunAndAddTakesNone) {
  auto bytesToMake = [](int total) {
    const std::uint64_t before = figtest::HeapBytes();
    RunRecorder run(total);
    // The difference is taken before run is destroyed, so its memory is still held.
    return figtest::HeapBytes() - before;
  };
  // A run as long as the default columns already has its full number of slots; a shorter one would
  // have fewer, and its bytes would be no measure for longer runs.
  const std::uint64_t bytes = bytesToMake(RunRecorder::DefaultColumns);
  EXPECT_GT(bytes, 0u);
  EXPECT_EQ(bytesToMake(100000), bytes);
  EXPECT_EQ(bytesToMake(std::numeric_limits<int>::max()), bytes);

  const std::vector<Generation> series = RandomSeries(100000, 3);
  RunRecorder run(100000);
  // Read after the series and the recorder are made, so that only what Add takes is counted.
  const std::uint64_t before = figtest::HeapAllocations();
  for (int g = 0; g < 100000; ++g) {
    const Generation& v = series[static_cast<std::size_t>(g)];
    run.Add(g, v.fA, v.fP, v.fPA, v.wars);
  }
  EXPECT_EQ(figtest::HeapAllocations() - before, 0u);
  EXPECT_EQ(run.RecordedGenerations(), 100000);
}

}  // namespace

// Replicate start positions on the generator's cycle, and the overlap of the
// streams that runs take from them.
#include "study/seeds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr std::uint64_t L = CycleLength;
constexpr std::uint64_t M = 2147483647;

std::uint64_t Step(std::uint64_t state) { return state * 48271 % M; }

TEST(StateAtPosition, MatchesTheGeneratorStepByStep) {
  std::uint64_t state = 1;
  for (std::uint64_t p = 0; p <= 20000; ++p) {
    ASSERT_EQ(StateAtPosition(p), static_cast<std::int32_t>(state)) << "position " << p;
    state = Step(state);
  }
  // The generator's published check value: state 399268537 after 10000 steps from 1.
  EXPECT_EQ(StateAtPosition(10000), 399268537);
}

TEST(StateAtPosition, ComposesAndRepeatsWithTheCycle) {
  const std::uint64_t positions[] = {0, 1, 2, 12345, 1u << 30, L / 2 - 1, L / 3, L - 1, 987654321, 2000000000};
  for (std::uint64_t a : positions) {
    for (std::uint64_t b : positions) {
      SCOPED_TRACE(testing::Message() << a << " + " << b);
      const auto product = static_cast<std::uint64_t>(StateAtPosition(a)) * StateAtPosition(b) % M;
      EXPECT_EQ(static_cast<std::uint64_t>(StateAtPosition(a + b)), product);
    }
    EXPECT_EQ(StateAtPosition(a + L), StateAtPosition(a));
    EXPECT_EQ(StateAtPosition(a + 5 * L), StateAtPosition(a));
  }
  // Positions far beyond 2^32 are reduced before exponentiation.
  EXPECT_EQ(StateAtPosition(std::uint64_t{1} << 63), StateAtPosition((std::uint64_t{1} << 63) % L));
  EXPECT_EQ(StateAtPosition(UINT64_MAX), StateAtPosition(UINT64_MAX % L));
}

// 48271 generates the whole multiplicative group: the cycle has length
// 2^31 - 2 = 2 * 3^2 * 7 * 11 * 31 * 151 * 331, no shorter one divides it,
// and half-way round stands -1, that is 2^31 - 2.
TEST(StateAtPosition, WalksTheFullCycle) {
  EXPECT_EQ(StateAtPosition(L), 1);
  EXPECT_EQ(StateAtPosition(L / 2), static_cast<std::int32_t>(M - 1));
  for (std::uint64_t q : {2, 3, 7, 11, 31, 151, 331}) {
    ASSERT_EQ(L % q, 0u);
    EXPECT_NE(StateAtPosition(L / q), 1) << "a cycle of length L / " << q;
  }
}

// The radical inverse the textbook way, digit by digit, as a double: exact
// for replicate numbers below 2^22, whose inverses have at most 22 bits and
// whose products with L fit in a double's significand.
double RadicalInverse(std::uint64_t r) {
  double v = 0, digit = 0.5;
  for (; r != 0; r >>= 1, digit /= 2) {
    if (r & 1) v += digit;
  }
  return v;
}

TEST(ReplicatePosition, FirstReplicatesHalveTheCycle) {
  auto Expected = [](std::uint64_t r) {
    return static_cast<std::uint64_t>(std::floor(static_cast<double>(L) * RadicalInverse(r)));
  };
  EXPECT_EQ(ReplicatePosition(0), 0u);
  EXPECT_EQ(ReplicateStartState(0), 1);
  EXPECT_EQ(ReplicatePosition(1), L / 2);
  EXPECT_EQ(ReplicatePosition(2), L / 4);
  EXPECT_EQ(ReplicatePosition(3), 3 * L / 4);
  EXPECT_EQ(ReplicatePosition(4), L / 8);
  EXPECT_EQ(ReplicatePosition(5), 5 * L / 8);
  for (std::uint64_t r = 0; r < 5000; ++r) {
    ASSERT_EQ(ReplicatePosition(r), Expected(r)) << "replicate " << r;
    ASSERT_EQ(ReplicateStartState(r), StateAtPosition(ReplicatePosition(r)));
  }
  for (std::uint64_t r : {std::uint64_t{1} << 21, (std::uint64_t{1} << 22) - 1, std::uint64_t{3000001}}) {
    EXPECT_EQ(ReplicatePosition(r), Expected(r));
  }
  // Bits beyond the 31st still count, however little: the position of 2^40
  // is floor(L / 2^41) = 0, and that of 2^63 - 1 just under L.
  EXPECT_EQ(ReplicatePosition(std::uint64_t{1} << 40), 0u);
  EXPECT_EQ(ReplicatePosition(UINT64_MAX), L - 1);
}

// The first R replicates cut the cycle into gaps of two sizes only: with
// 2^k <= R < 2^(k+1), every gap is L / 2^k or L / 2^(k+1), give or take the
// rounding down of both ends. Each R also contains the replicates of R - 1
// at unchanged positions, since a position depends on r alone; together
// that is what lets a study add replicates later.
TEST(ReplicatePosition, AnyNumberOfReplicatesIsEvenlySpread) {
  std::vector<std::uint64_t> sorted;
  for (std::uint64_t R = 1; R <= 1100; ++R) {
    sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), ReplicatePosition(R - 1)), ReplicatePosition(R - 1));
    const int k = std::bit_width(R) - 1;
    const double coarse = static_cast<double>(L) / static_cast<double>(std::uint64_t{1} << k);
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      const std::uint64_t next = i + 1 < sorted.size() ? sorted[i + 1] : sorted[0] + L;
      const double gap = static_cast<double>(next - sorted[i]);
      const bool coarseGap = std::abs(gap - coarse) <= 1, fineGap = std::abs(gap - coarse / 2) <= 1;
      ASSERT_TRUE(coarseGap || (R != (std::uint64_t{1} << k) && fineGap))
          << R << " replicates: gap " << gap << " after position " << sorted[i];
    }
  }
}

TEST(ReplicatePosition, DistinctForTheFirstReplicates) {
  std::vector<std::uint64_t> positions;
  for (std::uint64_t r = 0; r < (1u << 18); ++r) positions.push_back(ReplicatePosition(r));
  std::sort(positions.begin(), positions.end());
  EXPECT_EQ(std::adjacent_find(positions.begin(), positions.end()), positions.end());
  EXPECT_LT(positions.back(), L);
}

// Shared positions counted one by one: every position of A tested against B.
std::uint64_t CountShared(std::uint64_t startA, std::uint64_t drawsA, std::uint64_t startB, std::uint64_t drawsB) {
  std::uint64_t shared = 0;
  for (std::uint64_t i = 0; i < std::min(drawsA, L); ++i) {
    const std::uint64_t x = (startA + i) % L;
    if ((x + L - startB % L) % L < drawsB) ++shared;
  }
  return shared;
}

TEST(SharedDraws, Table) {
  struct Case {
    const char* what;
    std::uint64_t startA, drawsA, startB, drawsB, shared;
  };
  const Case cases[] = {
      {"disjoint", 0, 10, 20, 5, 0},
      {"touching", 0, 10, 10, 5, 0},
      {"no draws", 5, 0, 0, 100, 0},
      {"partly overlapping", 0, 10, 5, 10, 5},
      {"nested", 0, 100, 10, 20, 20},
      {"identical", 7, 10, 7, 10, 10},
      {"one wraps, the other at the start", L - 5, 10, 0, 3, 3},
      {"one wraps, the other at the end", L - 5, 10, L - 2, 1, 1},
      {"one wraps, the other straddles its end", L - 5, 10, 3, 10, 2},
      {"both wrap", L - 5, 10, L - 3, 10, 8},
      {"one wraps onto both ends of the other", L - 5, 10, 4, L - 8, 2},
      {"touching across the end", L - 5, 5, 0, 5, 0},
      {"start beyond the cycle", L + 3, 4, 5, 10, 2},
      {"longer than the cycle", 0, L + 100, 123, 50, 50},
      {"both longer than the cycle", 9, L + 100, 7, L + 5, L},
      {"exactly the cycle", 9, L, L - 1, 2, 2},
      {"all but one position", 1, L - 1, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SharedDraws(c.startA, c.drawsA, c.startB, c.drawsB), c.shared);
    EXPECT_EQ(SharedDraws(c.startB, c.drawsB, c.startA, c.drawsA), c.shared);
    if (std::min(c.drawsA, c.drawsB) < 1000) {
      const bool aShorter = c.drawsA < c.drawsB;
      EXPECT_EQ(c.shared, aShorter ? CountShared(c.startA, c.drawsA, c.startB, c.drawsB)
                                   : CountShared(c.startB, c.drawsB, c.startA, c.drawsA));
    }
  }
}

TEST(SharedDraws, AgreesWithCountingNearTheEndOfTheCycle) {
  std::mt19937_64 random(7);
  auto near = [&](std::uint64_t where) { return (where + L - 40 + random() % 80) % L; };
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t startA = near(i % 2 ? 0 : L / 2), startB = near(i % 3 ? 0 : L / 2);
    const std::uint64_t drawsA = random() % 60, drawsB = random() % 60;
    ASSERT_EQ(SharedDraws(startA, drawsA, startB, drawsB), CountShared(startA, drawsA, startB, drawsB))
        << startA << "+" << drawsA << " and " << startB << "+" << drawsB;
  }
}

TEST(SharedDraws, RepeatedDrawsOfOneStream) {
  EXPECT_EQ(RepeatedDraws(0), 0u);
  EXPECT_EQ(RepeatedDraws(L), 0u);
  EXPECT_EQ(RepeatedDraws(L + 1), 1u);
  EXPECT_EQ(RepeatedDraws(3 * L), 2 * L);
}

// Every pair, the slow way.
std::vector<ReplicateOverlap> AllPairs(const std::vector<std::uint64_t>& extents) {
  std::vector<ReplicateOverlap> overlaps;
  for (std::uint64_t a = 0; a < extents.size(); ++a) {
    for (std::uint64_t b = a + 1; b < extents.size(); ++b) {
      const std::uint64_t shared = SharedDraws(ReplicatePosition(a), extents[a], ReplicatePosition(b), extents[b]);
      if (shared != 0) overlaps.push_back({a, b, shared});
    }
  }
  return overlaps;
}

TEST(OverlappingReplicates, FourReplicates) {
  // Replicates 0..3 start at 0, L/2, L/4, 3L/4. Replicate 0 reaches 10
  // draws into replicate 2's stream; replicate 3 wraps round onto replicate
  // 0's start; replicate 1 reaches replicate 3's start exactly, no further.
  const std::vector<std::uint64_t> extents = {L / 4 + 10, ReplicatePosition(3) - ReplicatePosition(1), 5, L / 4 + 20};
  const std::vector<ReplicateOverlap> expected = {
      {0, 2, 5},
      {0, 3, SharedDraws(ReplicatePosition(0), extents[0], ReplicatePosition(3), extents[3])},
  };
  EXPECT_EQ(OverlappingReplicates(extents), expected);
  EXPECT_EQ(expected[1].sharedDraws, ReplicatePosition(3) + extents[3] - L);
  EXPECT_EQ(OverlappingReplicates(std::vector<std::uint64_t>{}), std::vector<ReplicateOverlap>{});
  EXPECT_EQ(OverlappingReplicates(std::vector<std::uint64_t>{L * 3}), std::vector<ReplicateOverlap>{});
}

TEST(OverlappingReplicates, AgreesWithEveryPairChecked) {
  std::mt19937_64 random(11);
  for (int round = 0; round < 40; ++round) {
    const std::size_t count = 1 + random() % 300;
    // Extents around the spacing of the replicates, so that some streams
    // overlap and some do not; a few are empty or longer than the cycle.
    const std::uint64_t spacing = L / count;
    std::vector<std::uint64_t> extents(count);
    for (std::uint64_t& e : extents) {
      switch (random() % 10) {
        case 0:
          e = 0;
          break;
        case 1:
          e = L + random() % 1000;
          break;
        default:
          e = random() % (3 * spacing + 1);
      }
    }
    SCOPED_TRACE(round);
    ASSERT_EQ(OverlappingReplicates(extents), AllPairs(extents));
  }
}

TEST(OverlappingReplicates, ThousandsOfReplicatesWithRealisticRuns) {
  // 3000 replicates of runs of 2.5 10^8 draws each: a stream spans about
  // 350 replicate spacings, so each replicate overlaps its neighbours on the
  // cycle by any amount from a few draws to nearly the whole run.
  const std::size_t count = 3000;
  const std::vector<std::uint64_t> extents(count, 250'000'000);
  const std::vector<ReplicateOverlap> overlaps = OverlappingReplicates(extents);
  ASSERT_FALSE(overlaps.empty());
  EXPECT_TRUE(std::is_sorted(overlaps.begin(), overlaps.end(), [](const auto& x, const auto& y) {
    return x.first != y.first ? x.first < y.first : x.second < y.second;
  }));
  // Sum over pairs of shared draws = sum over positions of (covering
  // streams choose 2); compare with the same total found by sweeping the
  // sorted starts, where each stream covers exactly `extent` positions.
  std::vector<std::uint64_t> starts;
  for (std::size_t r = 0; r < count; ++r) starts.push_back(ReplicatePosition(r));
  std::sort(starts.begin(), starts.end());
  std::uint64_t expectedTotal = 0;
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = 1; j < count; ++j) {
      const std::uint64_t distance = (starts[(i + j) % count] + L - starts[i]) % L;
      if (distance >= extents[0]) break;
      expectedTotal += extents[0] - distance;
    }
  }
  std::uint64_t total = 0;
  for (const ReplicateOverlap& o : overlaps) total += o.sharedDraws;
  EXPECT_EQ(total, expectedTotal);
}

}  // namespace

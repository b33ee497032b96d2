// Every vector kernel against the scalar function it must match, on inputs
// of every kind the stages meet and on the edges the kernels take apart.
// A rule changed in its scalar function shows here first: its kernel no
// longer matches.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "model/kernels/kernels.h"
#include "model/migration.h"
#include "model/selection.h"
#include "support.h"

namespace {

class KernelTest : public EngineTest {
 protected:
  void SetUp() override {
    if (!ProcessorRunsKernels()) GTEST_SKIP() << "this processor lacks AVX2, FMA or POPCNT";
  }
  std::mt19937_64 rng{20261216};
  int Below(int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); }
  double Uniform() { return std::uniform_real_distribution<double>(0, 1)(rng); }
};

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Members compared field by field, payoffs bit for bit.
std::string Difference(const CAgent* a, const CAgent* b, int n) {
  for (int i = 0; i < n; ++i) {
    if (a[i].traitA != b[i].traitA || a[i].traitP != b[i].traitP || !SameBits(a[i].payoff, b[i].payoff) ||
        a[i].killed != b[i].killed)
      return "member " + std::to_string(i);
  }
  return "";
}

TEST_F(KernelTest, GeneratorMatchesOneStepAfterAnother) {
  for (int trial = 0; trial < 200; ++trial) {
    const auto origin = static_cast<std::int32_t>(1 + rng() % LargestDraw);
    const int count = trial == 0 ? 32 : 32 + Below(RandomSource::BlockSize - 31);
    std::vector<std::int32_t> plain(count), vector(count);
    FillStates(origin, plain.data(), count);
    FillStatesStrided(origin, vector.data(), count);
    ASSERT_EQ(plain, vector) << "origin " << origin << ", count " << count;
  }
}

TEST_F(KernelTest, CensusMatchesTheCount) {
  for (int trial = 0; trial < 2000; ++trial) {
    const int size = trial % (MaxMembers + 1);
    std::vector<CAgent> agents(MaxMembers);
    for (int i = 0; i < size; ++i) {
      agents[i].traitA = Below(2);
      agents[i].traitP = Below(2);
      agents[i].payoff = Uniform();
      agents[i].killed = Below(2) == 0;
    }
    ASSERT_EQ(CountTraitsPacked(agents.data(), size), CountTraits(agents.data(), size)) << "size " << size;
  }
}

// Payoffs as the intergroup stage leaves them (0, and one exchange gain or
// a few), and others: several distinct values, negative and huge ones.
TEST_F(KernelTest, PayoffsMatchTheAccrual) {
  const double huge = std::numeric_limits<double>::max();
  for (int trial = 0; trial < 3000; ++trial) {
    const int size = Below(MaxMembers + 1);
    std::vector<CAgent> plain(MaxMembers);
    const double gains[] = {0.001 * (1 + Below(30)), 0.0005 * (1 + Below(30)), -Uniform(), huge * Uniform()};
    const int kinds = trial % 4 + 1;  // how many distinct non-zero payoffs may appear
    for (int i = 0; i < size; ++i) {
      plain[i].traitA = Below(2);
      plain[i].traitP = Below(2);
      plain[i].payoff = Below(3) == 0 ? 0 : gains[Below(kinds)];
      if (Below(50) == 0) plain[i].payoff = -0.0;
    }
    std::vector<CAgent> vector = plain;
    const PayoffTerms terms{trial % 7 == 0 ? huge : Extended(1) + Below(3),
                            static_cast<Extended>(Uniform()) * (Extended(2) / 100),
                            trial % 5 == 0 ? -huge : Extended(1) / 100};
    const bool plainOverflow = AccrueMembers(plain.data(), size, terms);
    const bool vectorOverflow = AccruePayoffsByValue(vector.data(), size, terms);
    ASSERT_EQ(vectorOverflow, plainOverflow) << "trial " << trial;
    ASSERT_EQ(Difference(vector.data(), plain.data(), size), "") << "trial " << trial;
  }
}

// The weights of the kernel, or its error, against the scalar version's.
// Random payoffs reach the quotients whose extended value rounds to a
// midpoint between doubles, where the double division differs.
TEST_F(KernelTest, WeightsMatchTheExtendedQuotients) {
  auto weightsOrError = [](auto weights, const std::vector<CAgent>& agents, std::vector<double>& out) {
    try {
      weights(agents.data(), static_cast<int>(agents.size()), out.data());
      return std::string();
    } catch (const ArithmeticError& e) {
      return std::string(e.what());
    }
  };
  const double specials[] = {0.0, -0.0, std::numeric_limits<double>::denorm_min(), 1e-310, 0x1p-1000, 0x1p-899,
                             1.0, 2.0, -1.5, 0x1p900, 0x1p1000, std::numeric_limits<double>::max(), 0.1};
  int differing = 0;  // quotients where the double division would be wrong
  int errors = 0;
  for (int trial = 0; trial < 60000; ++trial) {
    const int n = 1 + Below(trial % 10 == 0 ? MaxMembers : 50);
    std::vector<CAgent> agents(n);
    const int kind = trial % 5;
    for (CAgent& a : agents) {
      switch (kind) {
        case 0: a.payoff = std::ldexp(0.5 + 1.5 * Uniform(), Below(11) - 5); break;  // positive, spread
        case 1: a.payoff = 1 + 0.02 * Uniform(); break;                             // as in a run
        case 2: a.payoff = Below(4) == 0 ? 0 : 1 + Uniform(); break;                // with zeros
        case 3: a.payoff = 2 * Uniform() - 1; break;                                // both signs
        default: a.payoff = specials[Below(static_cast<int>(std::size(specials)))] * (Below(2) ? 1 : -1); break;
      }
    }
    std::vector<double> plain(n), vector(n);
    const std::string plainError = weightsOrError(SelectionWeights, agents, plain);
    const std::string vectorError = weightsOrError(CheckedSelectionWeights, agents, vector);
    ASSERT_EQ(vectorError, plainError) << "trial " << trial;
    if (!plainError.empty()) {
      ++errors;
      continue;
    }
    double sum = 0;
    for (const CAgent& a : agents) sum = static_cast<double>(sum + static_cast<Extended>(a.payoff));
    for (int k = 0; k < n; ++k) {
      ASSERT_TRUE(SameBits(vector[k], plain[k])) << "trial " << trial << ", member " << k;
      differing += plain[k] != agents[k].payoff / sum;
    }
  }
  EXPECT_GT(differing, 20);  // the rare case was met, not only the plain one
  EXPECT_GT(errors, 20);     // and the errors: sums of 0, overflows
}

// Breeding by the kernel against the scalar parent scan, wherever the
// kernel serves; draws on and beside every crossing of a running total.
TEST_F(KernelTest, OffspringMatchTheParentScan) {
  int served = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    const int n = 1 + Below(trial % 8 == 0 ? 80 : 64);
    std::vector<CAgent> agents(n);
    for (CAgent& a : agents) {
      a.traitA = Below(2);
      a.traitP = Below(2);
      switch (trial % 4) {
        case 0: a.payoff = 1 + 0.02 * Uniform(); break;
        case 1: a.payoff = Below(3) == 0 ? 0 : 1 + Uniform(); break;  // zero weights
        case 2: a.payoff = Below(4); break;                           // ties
        default: a.payoff = -(1 + Uniform()); break;                  // all negative
      }
    }
    std::vector<double> weights(n);
    try {
      SelectionWeights(agents.data(), n, weights.data());
    } catch (const ArithmeticError&) {
      continue;
    }
    std::vector<std::int32_t> draws(6 * n + 16);
    for (std::int32_t& d : draws) d = static_cast<std::int32_t>(1 + rng() % LargestDraw);
    // Some parent draws on the crossings of the totals and beside them.
    double total = 0;
    for (int j = 0; j < n; ++j) {
      total = static_cast<double>(total + static_cast<Extended>(weights[j]));
      const auto crossing = static_cast<std::int64_t>(total * RandomModulus);
      const std::int64_t state = crossing + Below(3) - 1;
      if (state >= 1 && state <= LargestDraw) draws[Below(2 * n)] = static_cast<std::int32_t>(state);
    }
    const auto mutationLimit = static_cast<std::int32_t>(ChanceThreshold::Below(0.05 * Below(3)).limit());
    std::vector<OffspringTraits> plain(n + 16), vector(n + 16);
    ASSERT_EQ(BreedOffspring(agents.data(), weights.data(), n, draws.data(), mutationLimit, plain.data()), -1);
    if (!BreedOffspringByCounting(agents.data(), weights.data(), n, draws.data(), mutationLimit, vector.data())) {
      ASSERT_GT(n, 64) << "the kernel refused weights of one sign";
      continue;
    }
    ++served;
    for (int k = 0; k < n; ++k) {
      ASSERT_EQ(vector[k].traitA, plain[k].traitA) << "trial " << trial << ", offspring " << k;
      ASSERT_EQ(vector[k].traitP, plain[k].traitP) << "trial " << trial << ", offspring " << k;
    }
  }
  EXPECT_GT(served, 2000);
}

// The parent search's band around a crossing is the crossing state itself:
// narrowing it by a state on either side must choose a wrong parent.
//  - A total equal to a draw value r(s) has its crossing at s, and the
//    state s does not pass it: with a band that ended below s, state s
//    would be counted as passing.
//  - A total just below r(s) whose crossing still rounds to s is passed
//    from s on: with a band that began above s, state s would be counted
//    as not passing.
// Two members with payoffs T and 1 - T have the running totals T and 1.
TEST_F(KernelTest, ParentBandsAreTheCrossingStates) {
  struct Case {
    const char* name;
    double total;
    int passedFrom;  // the first state whose draw passes the total
  };
  std::vector<Case> cases;
  for (int found = 0, s = 1500000000; found < 3; ++s) {
    const double t = static_cast<double>(DrawValue(s));
    if (static_cast<std::int64_t>(t * RandomModulus) == s) {
      cases.push_back({"a total equal to a draw value", t, s + 1});
      ++found;
    }
  }
  // Such totals lie a unit below a draw value r(s), where the product with
  // the modulus still rounds to s: a tie in the rounding of that product,
  // met at one state in 1024 from 7 * 2^28 on (draw values from 0.875).
  for (int found = 0, s = 7 << 28; found < 3; ++s) {
    const double t = std::nextafter(static_cast<double>(DrawValue(s)), 0.0);
    if (static_cast<std::int64_t>(t * RandomModulus) == s) {
      cases.push_back({"a total just below a draw value", t, s});
      ++found;
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << ", total " << c.total);
    const std::int64_t crossing = static_cast<std::int64_t>(c.total * RandomModulus);
    ASSERT_TRUE(crossing == c.passedFrom || crossing == c.passedFrom - 1) << "the case itself";
    std::vector<CAgent> agents(2);
    agents[0].payoff = c.total;
    agents[1].payoff = 1 - c.total;
    agents[1].traitA = 1;  // tells the parents apart
    double weights[2];
    SelectionWeights(agents.data(), 2, weights);
    ASSERT_EQ(weights[0], c.total);
    for (std::int64_t state = crossing - 2; state <= crossing + 2; ++state) {
      std::vector<std::int32_t> draws(6 * 2 + 16, CoinThreshold - 1);  // inherit from the first parent
      draws[0] = draws[1] = draws[2] = draws[3] = static_cast<std::int32_t>(state);
      draws[4] = draws[6] = draws[8] = draws[10] = LargestDraw;        // no mutation
      OffspringTraits plain[2 + 16], vector[2 + 16];
      ASSERT_EQ(BreedOffspring(agents.data(), weights, 2, draws.data(), 1, plain), -1);
      ASSERT_TRUE(BreedOffspringByCounting(agents.data(), weights, 2, draws.data(), 1, vector));
      const int parent = state >= c.passedFrom ? 1 : 0;
      EXPECT_EQ(plain[0].traitA, parent) << "scalar, state " << state;
      EXPECT_EQ(vector[0].traitA, parent) << "kernel, state " << state;
      EXPECT_EQ(vector[1].traitA, parent) << "kernel, state " << state;
    }
  }
}

// The coin between the parents around its threshold, in every lane of the
// kernel: each offspring has member 0 (PA) as its first parent and the
// last member (neither trait) as its second, and its coins cycle through
// the states 2^30 - 1 (the first parent's trait), 2^30 and 2^30 + 1 (the
// second parent's).
TEST_F(KernelTest, CoinThresholdSplitsTheParentsInEveryLane) {
  constexpr int n = 24;
  std::vector<CAgent> agents(n);
  agents[0].traitA = agents[0].traitP = 1;
  for (CAgent& a : agents) a.payoff = 1;
  double weights[n];
  SelectionWeights(agents.data(), n, weights);
  const std::int32_t coins[] = {CoinThreshold - 1, CoinThreshold, CoinThreshold + 1};
  std::vector<std::int32_t> draws(6 * n + 16, LargestDraw);  // test draws that never mutate
  for (int k = 0; k < n; ++k) {
    draws[k] = SmallestDraw;     // first parent: member 0
    draws[n + k] = LargestDraw;  // second parent: the last member
    draws[2 * n + 2 * k + 1] = coins[k % 3];
    draws[4 * n + 2 * k + 1] = coins[(k + 1) % 3];
  }
  OffspringTraits plain[n + 16], vector[n + 16];
  ASSERT_EQ(BreedOffspring(agents.data(), weights, n, draws.data(), 1, plain), -1);
  ASSERT_TRUE(BreedOffspringByCounting(agents.data(), weights, n, draws.data(), 1, vector));
  for (int k = 0; k < n; ++k) {
    SCOPED_TRACE(testing::Message() << "offspring " << k);
    const int fromFirstA = k % 3 == 0, fromFirstP = (k + 1) % 3 == 0;
    EXPECT_EQ(plain[k].traitA, fromFirstA) << "scalar";
    EXPECT_EQ(plain[k].traitP, fromFirstP) << "scalar";
    EXPECT_EQ(vector[k].traitA, fromFirstA) << "kernel";
    EXPECT_EQ(vector[k].traitP, fromFirstP) << "kernel";
  }
}

// Resettles a pool of `departed` tagged migrants into the groups both ways,
// with random draws; the first group that differs, or "".
std::string ResettlementDifference(std::mt19937_64& rng, const std::vector<CGroup>& groups, int groupSize,
                                   int departed) {
  const int numGroups = static_cast<int>(groups.size());
  std::vector<CGroup> plain = groups, vector = groups;
  std::vector<CAgent> pool(departed);
  for (int m = 0; m < departed; ++m) pool[m].payoff = m;  // tags
  FreePlaces plainPlaces(plain.data(), numGroups, groupSize);
  const FreePlaces vectorPlaces(vector.data(), numGroups, groupSize);
  const int placements = std::min(departed, plainPlaces.count);
  std::vector<std::int32_t> draws(2 * placements + 1);
  for (std::int32_t& d : draws) d = static_cast<std::int32_t>(1 + rng() % LargestDraw);
  Resettle(plain.data(), pool.data(), departed, plainPlaces, draws.data(), placements);
  ResettleFromRuns(vector.data(), pool.data(), departed, vectorPlaces, draws.data(), placements);
  for (int g = 0; g < numGroups; ++g) {
    if (vector[g].size != plain[g].size) return "size of group " + std::to_string(g);
    const std::string members = Difference(vector[g].agents, plain[g].agents, plain[g].size);
    if (!members.empty()) return "group " + std::to_string(g) + ", " + members;
  }
  return "";
}

TEST_F(KernelTest, ResettlementMatchesTheLists) {
  for (int trial = 0; trial < 3000; ++trial) {
    const int numGroups = 2 * (1 + Below(MaxGroups / 2));
    const int groupSize = 1 + Below(MaxGroupSize);
    std::vector<CGroup> groups(numGroups);
    for (CGroup& g : groups) {
      const int size = Below(groupSize + 1);
      for (int i = 0; i < size; ++i) {
        CAgent a;
        a.traitA = Below(2);
        a.traitP = Below(2);
        g.AddMember(a);
      }
    }
    ASSERT_EQ(ResettlementDifference(rng, groups, groupSize, Below(MaxMigrants + 1)), "") << "trial " << trial;
  }
}

// Pools on either side of each multiple of 256 migrants (the migrants' run
// counts fill one vector per 256), the largest pool, more migrants than
// places and the other way round, and groups of one member.
TEST_F(KernelTest, ResettlementMatchesTheListsForEveryPoolSize) {
  struct Case {
    int numGroups, groupSize, members, departed;  // `members` stay in each group
  };
  const Case cases[] = {
      {20, 13, 0, 256}, {20, 13, 0, 257}, {20, 26, 0, 512}, {20, 26, 0, 513}, {20, 39, 0, 768},
      {20, 39, 0, 769}, {20, 50, 0, 1000}, {20, 50, 30, 1000}, {20, 50, 49, 300}, {20, 1, 0, 20},
      {20, 1, 0, 1000}, {2, 1, 0, 2}, {2, 1, 1, 2}, {20, 1, 0, 7},
  };
  for (const Case& c : cases) {
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<CGroup> groups(c.numGroups);
      for (CGroup& g : groups)
        for (int i = 0; i < c.members; ++i) g.AddMember(CAgent{});
      ASSERT_EQ(ResettlementDifference(rng, groups, c.groupSize, c.departed), "")
          << c.numGroups << " groups of " << c.groupSize << ", " << c.members << " staying, " << c.departed
          << " migrants, trial " << trial;
    }
  }
}

}  // namespace

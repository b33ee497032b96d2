// Payoffs inside a group and reproduction: the public good, the choice of
// parents in proportion to payoff, inheritance and mutation.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "model/arithmetic.h"
#include "reference_bridge.h"
#include "support.h"

namespace {

// Every test runs with the vector kernels and with the portable code.
using SelectionByCode = EngineTestByCode;
INSTANTIATE_BY_CODE(SelectionByCode);

struct AccrueCase {
  const char* name;
  const char* members;
  std::vector<double> payoffsBefore;
  double baseline, benefit, cost;
  int calls;
  std::vector<double> payoffsAfter;
};

TEST_P(SelectionByCode, AccruePayoffs) {
  const double tiny = std::ldexp(1.0, -53);
  const AccrueCase cases[] = {
      {"fA 0 adds the baseline", "-,P,-", {0, 0, 0}, 1, 0.02, 0.01, 1, {1, 1, 1}},
      {"fA 1 adds baseline + benefit - cost", "A,PA", {0, 0}, 1, 0.5, 0.25, 1, {1.25, 1.25}},
      {"twice adds twice", "A,-", {0, 0}, 1, 1, 0.5, 2, {2, 3}},
      {"an exchange credit is kept", "-,P", {0.5, 0}, 1, 0, 0, 1, {1.5, 1}},
      {"the altruist alone pays", "A,-,-,-", {0, 0, 0, 0}, 2, 1, 0.5, 1, {1.75, 2.25, 2.25, 2.25}},
      // In double precision 1 + 2^-53 + 2^-53 would round to 1 twice; the
      // sum is formed in extended precision and stored once.
      {"one rounding to double", "A", {1}, tiny, tiny, 0, 1, {1 + 2 * tiny}},
      {"an empty group is left alone", "", {}, 1, 1, 1, 1, {}},
  };
  for (const AccrueCase& c : cases) {
    SCOPED_TRACE(c.name);
    CGroup group = MakeGroup(c.members);
    group.Configure(c.benefit, c.cost, 0, c.baseline, 0, 0, 0);
    for (int i = 0; i < group.size; ++i) group.agents[i].payoff = c.payoffsBefore[i];
    group.Census(kernels);
    const double fA = group.fA;
    EXPECT_EQ(DrawsTakenBy(random,
                           [&] {
                             for (int k = 0; k < c.calls; ++k) group.AccruePayoffs(kernels);
                           }),
              0u);
    EXPECT_EQ(group.fA, fA);
    ASSERT_EQ(group.size, static_cast<int>(c.payoffsAfter.size()));
    for (int i = 0; i < group.size; ++i) EXPECT_EQ(group.agents[i].payoff, c.payoffsAfter[i]) << "member " << i;
  }
}

// A group of n members with the given payoffs, whose traits spell the bits
// 2b and 2b + 1 of each member's index.
CGroup IdentityGroup(const std::vector<double>& payoffs, int b) {
  CGroup group;
  group.Configure(0, 0, 0, 0, 0, 0, 0);
  for (std::size_t i = 0; i < payoffs.size(); ++i) {
    CAgent a;
    a.traitA = static_cast<int>(i >> (2 * b)) & 1;
    a.traitP = static_cast<int>(i >> (2 * b + 1)) & 1;
    a.payoff = payoffs[i];
    group.AddMember(a);
  }
  return group;
}

// The member that Reproduce chooses as a parent for each draw. Both parent
// lists get the same draws and nothing mutates, so offspring k is a copy of
// its one parent; three reproductions spell out the parent's index.
std::vector<int> SelectedParents(const std::vector<double>& payoffs, const std::vector<std::int32_t>& draws,
                                 RandomSource& random, KernelSet kernels) {
  const int n = static_cast<int>(payoffs.size());
  std::vector<int> parents;
  for (std::size_t start = 0; start < draws.size(); start += n) {
    const std::size_t count = std::min<std::size_t>(n, draws.size() - start);
    std::vector<std::int32_t> chunk(draws.begin() + start, draws.begin() + start + count);
    chunk.resize(n, SmallestDraw);
    std::vector<int> index(count, 0);
    for (int b = 0; b < 3; ++b) {
      CGroup group = IdentityGroup(payoffs, b);
      std::vector<std::int32_t> script = chunk;
      script.insert(script.end(), chunk.begin(), chunk.end());
      script.resize(6 * n, Draw(0.75));
      random.Script(script);
      group.Reproduce(random, kernels);
      for (std::size_t k = 0; k < count; ++k)
        index[k] |= (group.agents[k].traitA << (2 * b)) | (group.agents[k].traitP << (2 * b + 1));
    }
    parents.insert(parents.end(), index.begin(), index.end());
  }
  return parents;
}

// Weights as Reproduce stores them, then the running totals, rounded to
// double as they are stored.
std::vector<double> RunningTotals(const std::vector<double>& payoffs) {
  double sum = 0;
  for (double p : payoffs) sum = static_cast<double>(static_cast<Extended>(sum) + p);
  std::vector<double> totals;
  double total = 0;
  for (double p : payoffs) {
    const double weight = static_cast<double>(static_cast<Extended>(p) / sum);
    total = static_cast<double>(static_cast<Extended>(total) + weight);
    totals.push_back(total);
  }
  return totals;
}

// The linear scan: add weights from member 0 while the total is below the
// draw; the member that made it reach the draw is the parent, and the scan
// stops at the last member.
int LiteralParent(const std::vector<double>& totals, std::int32_t state) {
  const double r = static_cast<double>(DrawValue(state));
  int j = 0;
  double total = 0;
  const int n = static_cast<int>(totals.size());
  while (total < r && j < n) total = totals[j++];
  return j - 1;
}

struct SelectionCase {
  const char* name;
  std::vector<double> payoffs;
  std::vector<std::int32_t> draws;
  std::vector<int> parents;
};

TEST_P(SelectionByCode, ParentChosenByEachDraw) {
  const double x = static_cast<double>(DrawValue(1500000000));  // a draw value in [0.5, 1) as stored
  const SelectionCase cases[] = {
      {"a single member is always chosen", {2.5}, {SmallestDraw, LargestDraw}, {0, 0}},
      {"zero weights are passed over", {0, 1, 0, 1, 0},
       {SmallestDraw, Draw(0.49), Draw(0.51), LargestDraw}, {1, 1, 3, 3}},
      // Totals 0.25, x, 1: the draw equal to x picks the member that completed x.
      {"a draw equal to a running total", {0.25, x - 0.25, 1 - x},
       {1500000000, 1500000001, 1499999999}, {1, 2, 1}},
      {"equal payoffs split evenly", {1, 1, 1, 1},
       {Draw(0.2), Draw(0.3), Draw(0.6), Draw(0.9)}, {0, 1, 2, 3}},
      {"negative payoffs give positive weights", {-1, -2, -3, -4},
       {Draw(0.05), Draw(0.15), Draw(0.35), Draw(0.65), LargestDraw}, {0, 1, 2, 3, 3}},
      // Weights of both signs: the total after the last member, 0.998...,
      // stays below the largest draws; the scan then ends at the last member.
      {"the scan never passes the last member", {-334332017033590.25, 334332017033598.25, 9, 0},
       {SmallestDraw, Draw(0.4), Draw(0.5), LargestDraw}, {1, 1, 2, 3}},
  };
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> totals = RunningTotals(c.payoffs);
    std::vector<int> literal;
    for (std::int32_t d : c.draws) literal.push_back(LiteralParent(totals, d));
    EXPECT_EQ(literal, c.parents) << "the case itself is wrong";
    EXPECT_EQ(SelectedParents(c.payoffs, c.draws, random, kernels), c.parents);
  }
  EXPECT_EQ(static_cast<double>(DrawValue(1500000000)), x);
}

// The parent search against the linear scan over many weight vectors:
// ties, zeros, mixed signs and all-negative payoffs, with draws at every
// running total and next to it.
TEST_P(SelectionByCode, ParentSearchEqualsLinearScan) {
  std::mt19937_64 rng(20240611);
  int compared = 0;
  for (int v = 0; v < 600; ++v) {
    const int n = 1 + static_cast<int>(rng() % 50);
    const int kind = v % 6;
    std::vector<double> payoffs(n);
    for (double& p : payoffs) {
      const double u = std::uniform_real_distribution<double>(0, 1)(rng);
      const int small = static_cast<int>(rng() % 7);  // 0 ... 6
      switch (kind) {
        case 0: p = u; break;                                    // positive
        case 1: p = small % 4; break;                            // ties and zeros
        case 2: p = small - 3; break;                            // whole numbers of both signs
        case 3: p = 2 * u - 1; break;                            // both signs
        case 4: p = -u; break;                                   // all negative
        default: p = small == 0 ? u : 0; break;                  // mostly zeros
      }
    }
    const std::vector<double> totals = RunningTotals(payoffs);
    bool usable = std::isfinite(totals.back());
    for (double t : totals) usable = usable && std::isfinite(t);
    double sum = 0;
    for (double p : payoffs) sum = static_cast<double>(static_cast<Extended>(sum) + p);
    if (!usable || sum == 0) continue;

    std::vector<std::int32_t> draws = {SmallestDraw, LargestDraw};
    for (double t : totals) {
      if (!(t > 0 && t < 1)) continue;
      const std::int64_t s = Draw(t);
      for (std::int64_t d = s - 3; d <= s + 6; ++d)  // the band around the total and just past it
        if (d >= 1 && d <= LargestDraw) draws.push_back(static_cast<std::int32_t>(d));
    }
    for (int i = 0; i < 8; ++i) draws.push_back(static_cast<std::int32_t>(1 + rng() % LargestDraw));

    const std::vector<int> got = SelectedParents(payoffs, draws, random, kernels);
    for (std::size_t i = 0; i < draws.size(); ++i) {
      ASSERT_EQ(got[i], LiteralParent(totals, draws[i])) << "vector " << v << " kind " << kind << " n " << n
                                                         << " draw state " << draws[i];
      ++compared;
    }
  }
  EXPECT_GT(compared, 10000);
}

TEST_P(SelectionByCode, ReproduceTakesSixDrawsPerMember) {
  for (int n : {0, 1, 26, 50}) {
    for (double mutation : {0.0, 0.005, 1.0}) {
      SCOPED_TRACE(testing::Message() << "size " << n << ", mutation " << mutation);
      CGroup group;
      group.Configure(0.02, 0.01, mutation, 1, 0, 0, 0);
      for (int i = 0; i < n; ++i) {
        CAgent a;
        a.traitA = i % 2;
        a.traitP = i % 3 == 0;
        group.AddMember(a);
      }
      group.Census(kernels);
      group.AccruePayoffs(kernels);
      RandomSource source(987654321, kernels);
      EXPECT_EQ(DrawsTakenBy(source, [&] { group.Reproduce(source, kernels); }), static_cast<std::uint64_t>(6 * n));
      EXPECT_EQ(group.size, n);
    }
  }
}

TEST_P(SelectionByCode, InheritanceAndMutation) {
  struct Case {
    const char* name;
    const char* members;
    double mutation;
    const char* after;  // nullptr: some trait must have changed
  };
  const Case cases[] = {
      {"a lone member's offspring is itself", "PA", 0, "PA"},
      {"a lone member of the other kind", "-", 0, "-"},
      {"mutation 0 only inherits", "A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A", 0, "A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A"},
      {"mutation 1 draws every trait afresh", "A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A", 1, nullptr},
  };
  for (const Case& c : cases) {
    for (std::int32_t state : {1, 48271, 2147483646}) {
      SCOPED_TRACE(testing::Message() << c.name << ", from state " << state);
      CGroup group = MakeGroup(c.members);
      group.Configure(0, 0, c.mutation, 1, 0, 0, 0);
      group.Census(kernels);
      group.AccruePayoffs(kernels);
      RandomSource source(state, kernels);
      group.Reproduce(source, kernels);
      if (c.after) EXPECT_EQ(Describe(group), c.after);
      else EXPECT_NE(Describe(group), c.members);
    }
  }
}

// With mutation 1 the trait is the index draw over 2 that follows the test;
// no coin is drawn.
TEST_P(SelectionByCode, MutatedTraitIsTheIndexDrawAfterTheTest) {
  CGroup group = MakeGroup("-");
  group.Configure(0, 0, 0.5, 1, 0, 0, 0);
  group.AccruePayoffs(kernels);
  // parents, parents, traitA: mutate then value 0, traitP: inherit then coin.
  const std::int32_t script[] = {Draw(0.5), Draw(0.5), Draw(0.1), Draw(0.2), Draw(0.9), Draw(0.3)};
  random.Script(script);
  EXPECT_EQ(DrawsTakenBy(random, [&] { group.Reproduce(random, kernels); }), 6u);
  EXPECT_EQ(Describe(group), "A");
}

// A test draw equal to the mutation rate inherits; one just below mutates.
TEST_P(SelectionByCode, MutationTestDrawEqualToTheRate) {
  constexpr std::int32_t T = 1879048703;  // its value is a double
  CGroup group = MakeGroup("-");
  group.Configure(0, 0, static_cast<double>(DrawValue(T)), 1, 0, 0, 0);
  group.AccruePayoffs(kernels);
  const std::int32_t script[] = {Draw(0.5), Draw(0.5), T, Draw(0.2), T - 1, Draw(0.2)};
  random.Script(script);
  group.Reproduce(random, kernels);
  EXPECT_EQ(Describe(group), "P");  // traitA inherited (1), traitP mutated to 0
}

// The coin between the two parents is "below 0.5", state 2^30 - 1 at most:
// that state takes the first parent's trait, 2^30 and the state after it
// the second parent's.
TEST_P(SelectionByCode, CoinDrawAtItsThreshold) {
  struct Row {
    std::int32_t coin;
    const char* offspring;  // first parents: member 0, then member 1
  };
  for (const Row& row : {Row{CoinThreshold - 1, "PA,-"}, Row{CoinThreshold, "-,PA"}, Row{CoinThreshold + 1, "-,PA"}}) {
    SCOPED_TRACE(testing::Message() << "coin state " << row.coin);
    CGroup group = MakeGroup("PA,-");
    group.Configure(0, 0, 0, 1, 0, 0, 0);
    group.AccruePayoffs(kernels);  // weights 0.5 and 0.5
    const std::int32_t c = row.coin, keep = LargestDraw;  // a test draw that never mutates
    const std::int32_t script[] = {
        Draw(0.25), Draw(0.75),  // first parents: member 0, member 1
        Draw(0.75), Draw(0.25),  // second parents: member 1, member 0
        keep, c, keep, c,        // traitA of both offspring
        keep, c, keep, c,        // traitP of both offspring
    };
    random.Script(script);
    group.Reproduce(random, kernels);
    EXPECT_EQ(Describe(group), row.offspring);
  }
}

// Offspring take traitA and traitP from their own two parents through
// separate coins, reading the parents' traits from before the call.
TEST_P(SelectionByCode, CoinsChooseBetweenTheTwoParentsPerTrait) {
  CGroup group = MakeGroup("PA,-");
  group.Configure(0, 0, 0, 1, 0, 0, 0);
  group.AccruePayoffs(kernels);  // weights 0.5 and 0.5
  const std::int32_t script[] = {
      Draw(0.25), Draw(0.75),              // first parents: member 0, member 1
      Draw(0.75), Draw(0.25),              // second parents: member 1, member 0
      Draw(0.9), Draw(0.2), Draw(0.9), Draw(0.7),  // traitA: first parent's, second parent's
      Draw(0.9), Draw(0.7), Draw(0.9), Draw(0.7),  // traitP: second parent's, second parent's
  };
  random.Script(script);
  group.Reproduce(random, kernels);
  // Offspring 0: parents 0 and 1, A from 0 (altruist), P from 1 (tolerant).
  // Offspring 1: parents 1 and 0, A from 0 (altruist), P from 0 (parochial).
  EXPECT_EQ(Describe(group), "A,PA");
}

TEST_P(SelectionByCode, WeightsAddUpToOneAfterReproduce) {
  for (const char* members : {"PA,A,P,-,-,-,A", "A,A", "P,P,P,P,P,P,P,P,P,P,P,P,P,P,P,P,P,P,P,P,P,P,P,P,P,P"}) {
    SCOPED_TRACE(members);
    CGroup group = MakeGroup(members);
    group.Configure(0.02, 0.01, 0.005, 1, 0, 0, 0);
    group.agents[0].payoff = 0.003;  // an exchange credit
    group.Census(kernels);
    group.AccruePayoffs(kernels);
    group.Reproduce(random, kernels);
    Extended sum = 0;
    for (int i = 0; i < group.size; ++i) sum += group.agents[i].payoff;
    EXPECT_NEAR(static_cast<double>(sum), 1.0, 1e-14);
  }
}

// Payoffs that add up to 0 or overflow end the run: the message names the
// fault, and the draws that the failing call took are counted.
TEST_P(SelectionByCode, ArithmeticFaults) {
  struct Case {
    const char* name;
    std::vector<double> payoffs;
    const char* message;
    std::uint64_t draws;
  };
  const Case cases[] = {
      {"every payoff 0", {0, 0, 0}, "Invalid floating point operation", 0},
      {"payoffs cancel, member 0 not 0", {1, -1}, "Floating point division by zero", 0},
      {"payoffs cancel, member 0 is 0", {0, 1, -1}, "Invalid floating point operation", 0},
      {"the sum overflows", {1e308, 1e308}, "Floating point overflow", 0},
      {"a weight overflows", {1e300, -1e300, 1e-300}, "Floating point overflow", 0},
      // Weights -1e308, -1e308, ...: the first search passes member 0 and
      // its running total overflows at member 1.
      {"a running total overflows", {-1e300, -1e300, 1e300, 1e300, 1e-8}, "Floating point overflow", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGroup group;
    for (double p : c.payoffs) {
      CAgent a;
      a.payoff = p;
      group.AddMember(a);
    }
    std::string message;
    const std::uint64_t draws = DrawsTakenBy(random, [&] {
      try {
        group.Reproduce(random, kernels);
      } catch (const ArithmeticError& e) {
        message = e.what();
      }
    });
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(draws, c.draws);
  }
}

// Whole calls against the reference model, on random groups with payoffs
// of every kind the stages produce.
TEST_P(SelectionByCode, ReproduceEqualsReferenceModel) {
  std::mt19937_64 rng(7);
  for (int trial = 0; trial < 300; ++trial) {
    CGroup group;
    const int n = 1 + static_cast<int>(rng() % 50);
    const double mutation = (trial % 3 == 0) ? 0.5 : 0.005 * (trial % 3);
    group.Configure(0.02, 0.01, mutation, 1, 0, 0, 0);
    for (int i = 0; i < n; ++i) {
      CAgent a;
      a.traitA = static_cast<int>(rng() % 2);
      a.traitP = static_cast<int>(rng() % 2);
      a.payoff = (rng() % 4 == 0) ? 0.001 * (rng() % 30) : 0;
      group.AddMember(a);
    }
    group.Census(kernels);
    group.AccruePayoffs(kernels);
    reference::Group expected = ToReference(group);
    const std::int32_t start = static_cast<std::int32_t>(1 + rng() % LargestDraw);
    reference::Random expectedRandom{start, 0};
    expected.Reproduce(expectedRandom);
    RandomSource source(start, kernels);
    group.Reproduce(source, kernels);
    ASSERT_EQ(Difference(group, expected), "") << "trial " << trial;
    ASSERT_EQ(source.State(), expectedRandom.state);
  }
}

}  // namespace

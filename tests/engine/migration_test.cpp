// Migration: emigration member by member, the free places, and resettlement
// by a place drawn first and a migrant drawn second.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "model/migration.h"
#include "reference_bridge.h"
#include "support.h"

namespace {

// Every stage test runs with the vector kernels and with the portable code.
using MigrationByCode = EngineTestByCode;
INSTANTIATE_BY_CODE(MigrationByCode);

struct Case {
  const char* name;
  std::vector<std::string> before;
  double rate;
  int groupSize;
  std::vector<std::int32_t> script;
  std::vector<std::string> after;
  std::vector<std::vector<double>> payoffsAfter;  // the members' tags
};

const std::int32_t Leave = Draw(0.1), Stay = Draw(0.9), Any = Draw(0.5);

TEST_P(MigrationByCode, ScriptedCases) {
  const std::vector<Case> cases = {
      {"rate 0: one draw per member, nobody moves", {"PA,A,P", "-,A,PA"}, 0, 3,
       {SmallestDraw, SmallestDraw, SmallestDraw, SmallestDraw, SmallestDraw, SmallestDraw},
       {"PA,A,P", "-,A,PA"}, {{1, 2, 3}, {1, 2, 3}}},
      // The second draw decides the former slot-1 member, now in slot 0.
      {"slots 0 and 1 both leave", {"PA,A,P,-"}, 0.5, 4,
       {Leave, Leave, Stay, Stay, IndexDraw(0, 2), IndexDraw(1, 2), Any, Any},
       {"P,-,A,PA"}, {{3, 4, 2, 1}}},
      // Places [0, 1]: the first draw picks the place, the second the migrant.
      {"the place is drawn before the migrant", {"PA", "A,P"}, 0.5, 2,
       {Stay, Leave, Stay, Draw(0.25), Draw(0.75)},
       {"PA,A", "P"}, {{1, 1}, {2}}},
      {"an empty group takes no draw; the pool empties first", {"PA,A", ""}, 0.5, 2,
       {Stay, Stay},
       {"PA,A", ""}, {{1, 2}, {}}},
      {"the places run out first: the last migrant is lost", {"PA,A,P"}, 1, 2,
       {Any, Any, Any, Any, IndexDraw(2, 3), Any, IndexDraw(0, 2)},
       {"P,PA"}, {{3, 1}}},
      // The draw equal to the rate stays; the one just below leaves.
      {"a draw equal to the rate stays", {"PA,A"}, static_cast<double>(DrawValue(1879048703)), 2,
       {1879048703, 1879048702, Any, Any},
       {"PA,A"}, {{1, 2}}},
      {"a group still above the size offers no place", {"PA,A,P,-", ""}, 0.5, 2,
       {Leave, Stay, Stay, Stay, Any, Any},
       {"A,P,-", "PA"}, {{2, 3, 4}, {1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CGroup> groups;
    for (const std::string& m : c.before) {
      groups.push_back(MakeGroup(m));
      TagMembers(groups.back());
    }
    random.Script(c.script);
    EXPECT_EQ(DrawsTakenBy(random,
                           [&] {
                             MigrationStage(groups.data(), static_cast<int>(groups.size()), c.rate, c.groupSize,
                                            random, kernels);
                           }),
              c.script.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
      EXPECT_EQ(Describe(groups[g]), c.after[g]) << "group " << g;
      std::vector<double> payoffs;
      for (int i = 0; i < groups[g].size; ++i) payoffs.push_back(groups[g].agents[i].payoff);
      EXPECT_EQ(payoffs, c.payoffsAfter[g]) << "group " << g;
    }
  }
}

// Everybody leaves and everybody is placed: three draws per member, every
// group back at its size, every record kept but for its death mark.
TEST_P(MigrationByCode, RateOneMovesEverybody) {
  std::vector<CGroup> groups;
  for (const char* m : {"PA,A,P,-,-", "A,A,A,A,A", "P*,P,P,P,P", "-,-,-,-,PA"}) groups.push_back(MakeGroup(m));
  double tag = 1;
  for (CGroup& g : groups)
    for (int i = 0; i < g.size; ++i) g.agents[i].payoff = tag++;
  RandomSource source(4242, kernels);
  EXPECT_EQ(DrawsTakenBy(source, [&] { MigrationStage(groups.data(), 4, 1, 5, source, kernels); }), 60u);
  std::vector<double> tags;
  for (const CGroup& g : groups) {
    EXPECT_EQ(g.size, 5);
    for (int i = 0; i < g.size; ++i) {
      tags.push_back(g.agents[i].payoff);
      EXPECT_FALSE(g.agents[i].killed);
    }
  }
  std::sort(tags.begin(), tags.end());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(tags[i], i + 1);
  // Tag 11 was the killed parochial member.
  for (const CGroup& g : groups) {
    for (int i = 0; i < g.size; ++i) {
      if (g.agents[i].payoff == 11) {
        EXPECT_EQ(g.agents[i].traitP, 0);
      }
    }
  }
}

// Whole calls against the reference model: groups below, at and above the
// size, empty groups, every rate.
TEST_P(MigrationByCode, StageEqualsReferenceModel) {
  std::mt19937_64 rng(5);
  for (int trial = 0; trial < 400; ++trial) {
    const double rates[] = {0, 0.05, 0.25, 0.5, 1};
    const double rate = rates[trial % 5];
    const int groupSize = 1 + static_cast<int>(rng() % 50);
    std::vector<CGroup> groups(20);
    std::vector<reference::Group> expected;
    for (CGroup& g : groups) {
      const int size = rng() % 6 == 0 ? 0 : static_cast<int>(rng() % 51);
      for (int i = 0; i < size; ++i) {
        CAgent a;
        a.traitA = static_cast<int>(rng() % 2);
        a.traitP = static_cast<int>(rng() % 2);
        a.payoff = static_cast<double>(rng() % 1000) / 999;
        a.killed = rng() % 10 == 0;
        g.AddMember(a);
        g.agents[i].killed = a.killed;
      }
      expected.push_back(ToReference(g));
    }
    const std::int32_t start = static_cast<std::int32_t>(1 + rng() % LargestDraw);
    reference::Random expectedRandom{start, 0};
    reference::MigrationStage(expectedRandom, expected.data(), 20, rate, groupSize);
    RandomSource source(start, kernels);
    MigrationStage(groups.data(), 20, rate, groupSize, source, kernels);
    for (int g = 0; g < 20; ++g) ASSERT_EQ(Difference(groups[g], expected[g]), "") << "trial " << trial << " group " << g;
    ASSERT_EQ(source.State(), expectedRandom.state) << "trial " << trial;
  }
}

}  // namespace

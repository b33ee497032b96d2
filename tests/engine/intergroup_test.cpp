// Intergroup encounters, replayed against scripted draws: engagement,
// pairing, trade, conflict, war, casualties and refills.
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "model/intergroup.h"
#include "reference_bridge.h"
#include "support.h"

namespace {

using IntergroupTest = EngineTest;

std::vector<CGroup> MakeGroups(const std::vector<std::string>& members, double deltaF, double deltaC,
                               double exchangeBenefit) {
  std::vector<CGroup> groups;
  for (const std::string& m : members) {
    groups.push_back(MakeGroup(m));
    groups.back().Configure(0.02, 0.01, 0.005, 1, deltaF, deltaC, exchangeBenefit);
    groups.back().Census(RunnableKernels());
  }
  return groups;
}

// What must hold after every call, whatever the draws.
void ExpectStageInvariants(const std::vector<CGroup>& groups, const std::vector<int>& sizesBefore, int wars) {
  int engaged = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const CGroup& group = groups[g];
    EXPECT_EQ(group.size, sizesBefore[g]) << "group " << g;
    for (int i = 0; i < group.size; ++i) EXPECT_FALSE(group.agents[i].killed) << "group " << g << " member " << i;
    if (group.engaged) {
      ++engaged;
      EXPECT_TRUE(group.paired) << "group " << g;
      ASSERT_GE(group.partner, 0);
      ASSERT_LT(group.partner, static_cast<int>(groups.size()));
      EXPECT_NE(group.partner, static_cast<int>(g));
      EXPECT_TRUE(groups[group.partner].engaged);
      EXPECT_EQ(groups[group.partner].partner, static_cast<int>(g));
    } else {
      EXPECT_FALSE(group.paired) << "group " << g;
    }
  }
  EXPECT_EQ(engaged % 2, 0);
  EXPECT_EQ(wars % 2, 0);
  EXPECT_GE(wars, 0);
  EXPECT_LE(wars, engaged);
}

std::string Repeat(const char* member, int count, const char* rest = "") {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += member;
  }
  if (*rest) {
    if (count > 0) text += ',';
    text += rest;
  }
  return text;
}

struct Scenario {
  const char* name;
  std::vector<std::string> members;  // group 0, 1, ...
  double kappa, deltaF, deltaC;
  std::vector<std::int32_t> script;  // every draw the stage takes, in order
  std::vector<std::string> after;
  int wars;
  std::function<void(const std::vector<CGroup>&)> check;  // payoffs, partners
};

constexpr double b = 0.001;  // exchange benefit
const std::int32_t Any = Draw(0.5);

void ExpectPayoffs(const CGroup& g, const std::vector<double>& payoffs) {
  ASSERT_EQ(g.size, static_cast<int>(payoffs.size()));
  for (int i = 0; i < g.size; ++i) EXPECT_EQ(g.agents[i].payoff, payoffs[i]) << "member " << i;
}

std::vector<Scenario> Scenarios() {
  const int third0 = 0, third1 = 1, third2 = 2;  // index draws over 3
  return {
      {"trade: tolerant members gain T(other) x b; 3 parochial of 26 leave 23",
       {Repeat("P", 3, Repeat("-", 23).c_str()), Repeat("-", 10)}, 1, 0.14, 2.5,
       {Any, Any, Any, Draw(0.9)},  // engagement x2, pairing over 1, U1 >= pc = 3/26
       {Repeat("P", 3, Repeat("-", 23).c_str()), Repeat("-", 10)}, 0,
       [](const std::vector<CGroup>& g) {
         for (int i = 0; i < 26; ++i) EXPECT_EQ(g[0].agents[i].payoff, i < 3 ? 0 : 10 * b) << i;
         for (int i = 0; i < 10; ++i) EXPECT_EQ(g[1].agents[i].payoff, 23 * b) << i;
       }},
      {"pc 0 trades even at the smallest draw", {"-,-", "A,-,-"}, 1, 0.14, 2.5,
       {Any, Any, Any, SmallestDraw}, {"-,-", "A,-,-"}, 0,
       [](const std::vector<CGroup>& g) {
         ExpectPayoffs(g[0], {3 * b, 3 * b});
         ExpectPayoffs(g[1], {2 * b, 2 * b, 2 * b});
       }},
      {"pc 1 conflicts even at the largest draw; equal fPA ends it without U2, U3", {"P,P", "-,A"}, 1, 0.14,
       2.5, {Any, Any, Any, LargestDraw}, {"P,P", "-,A"}, 0,
       [](const std::vector<CGroup>& g) {
         ExpectPayoffs(g[0], {0, 0});
         ExpectPayoffs(g[1], {0, 0});
       }},
      // q = 0 (fPA 3/4) prevails over r = 1 (fPA 1/4): D = 1/2, h = 3/4.
      {"conquest: L's fighters, L's civilians, H's fighters; both refilled from H", {"PA,PA,PA,-", "PA,A,P,-"},
       1, 0.5, 1,
       {Any, Any, Any, Draw(0.1), Draw(0.4), Draw(0.7),  // conflict, war, conquest
        Draw(0.2),                                       // L's fighter dies
        Draw(0.9), Draw(0.1), Draw(0.6),                 // L's civilians: P dies
        Draw(0.9), Draw(0.3), Draw(0.8),                 // H's fighters: the second dies
        // H's survivors PA, PA, -: L gets P (A of "-", P of PA), then PA; H gets "-".
        IndexDraw(third2, 3), IndexDraw(third0, 3), Draw(0.2), Draw(0.8),
        IndexDraw(third0, 3), IndexDraw(third1, 3), Any, Any,
        IndexDraw(third2, 3), IndexDraw(third2, 3), Any, Any},
       {"PA,PA,-,-", "A,-,P,PA"}, 2,
       [](const std::vector<CGroup>& g) {
         ExpectPayoffs(g[0], {1, 3, 4, 0});
         ExpectPayoffs(g[1], {2, 4, 0, 0});
       }},
      // r = 1 has the larger fPA, but the stand-off refills q = 0 first, each
      // from its own survivors.
      {"stand-off: fighters only; q refilled first from q, then r from r", {"PA,A,P,-", "PA,PA,PA,-"}, 1, 0.5,
       1,
       {Any, Any, Any, Draw(0.1), Draw(0.4), Draw(0.8),  // conflict, war, stand-off
        Draw(0.2),                                       // L = q: its fighter dies
        Draw(0.9), Draw(0.3), Draw(0.8),                 // H = r: its second fighter dies
        IndexDraw(third1, 3), IndexDraw(third0, 3), Draw(0.8), Draw(0.2),  // q: A of A, P of P
        IndexDraw(third2, 3), IndexDraw(third2, 3), Any, Any},             // r: "-"
       {"A,P,-,PA", "PA,PA,-,-"}, 2,
       [](const std::vector<CGroup>& g) {
         ExpectPayoffs(g[0], {2, 3, 4, 0});
         ExpectPayoffs(g[1], {1, 3, 4, 0});
       }},
      {"D = 1: conflict, war and conquest even at the largest draws", {"PA,PA", "-,-"}, 1, 0.14, 2.5,
       {Any, Any, Any, LargestDraw, LargestDraw, LargestDraw, LargestDraw, LargestDraw,  // L's civilians
        LargestDraw, LargestDraw,                                                         // H's fighters live
        Any, Any, Any, Any, Any, Any, Any, Any},
       {"PA,PA", "PA,PA"}, 2, nullptr},
      {"deltaC x D >= 1 from D = 0.4: every civilian of L dies", {"PA,PA,-,-,-", "-,-,-,-,-"}, 1, 0.14, 2.5,
       [] {
         std::vector<std::int32_t> s = {Any, Any, Any, Draw(0.1), Draw(0.3), Draw(0.5)};
         for (int i = 0; i < 5; ++i) s.push_back(LargestDraw);  // L's civilians
         s.push_back(LargestDraw);                               // H's fighters live
         s.push_back(LargestDraw);
         for (int i = 0; i < 5; ++i) {
           s.push_back(IndexDraw(2, 5));
           s.push_back(IndexDraw(0, 5));
           s.push_back(Draw(0.2));
           s.push_back(Draw(0.2));
         }
         return s;
       }(),
       {"PA,PA,-,-,-", "-,-,-,-,-"}, 2,
       [](const std::vector<CGroup>& g) { ExpectPayoffs(g[1], {0, 0, 0, 0, 0}); }},
      // Every fighter of H dies: the index draws over 0 give slot 0, which
      // still holds H's former first member.
      {"conquest by a group without survivors", {"PA,PA,PA", "-,-"}, 1, 1, 2.5,
       [] {
         std::vector<std::int32_t> s = {Any, Any, Any, Any, Any, Any, Any, Any, Any, Any, Any};
         for (int i = 0; i < 5 * 4; ++i) s.push_back(Draw(0.9));
         return s;
       }(),
       {"PA,PA,PA", "PA,PA"}, 2, nullptr},
      {"stand-off of a group without survivors", {"PA,PA", "PA,-"}, 1, 1, 2.5,
       {Any, Any, Any, Draw(0.1), Draw(0.4), Draw(0.9),  // fPA 1 vs 1/2: D = 1/2, stand-off
        Any, Any, Any,                                   // r's fighter, q's two fighters: all die
        Draw(0.9), Draw(0.9), Any, Any, Any, Any, Any, Any,  // q from its empty slot 0
        Any, Any, Any, Any},                                 // r from its "-"
       {"PA,PA", "-,-"}, 2, nullptr},
      // Pending 1..5 after group 0 leaves: draw 4 of 5 gives 5; then 2..4
      // for group 1: draw 0 of 3 gives 2; group 3 takes 4 (draw over 1).
      {"pairing and the encounter order", {"P,-", "P,-", "P,-", "P,-", "P,-", "P,-"}, 1, 0.14, 2.5,
       {Any, Any, Any, Any, Any, Any, IndexDraw(4, 5), IndexDraw(0, 3), IndexDraw(0, 1),
        Draw(0.9), Draw(0.1), Draw(0.9)},  // (0, 5) trade, (1, 2) conflict, (3, 4) trade
       {"P,-", "P,-", "P,-", "P,-", "P,-", "P,-"}, 0,
       [](const std::vector<CGroup>& g) {
         const int partners[] = {5, 2, 1, 4, 3, 0};
         for (int i = 0; i < 6; ++i) EXPECT_EQ(g[i].partner, partners[i]) << "group " << i;
         for (int i : {0, 3, 4, 5}) ExpectPayoffs(g[i], {0, b});
         for (int i : {1, 2}) ExpectPayoffs(g[i], {0, 0});
       }},
      {"kappa 0: one draw per group, nobody engaged", {"-", "-", "-", "-"}, 0, 0.14, 2.5,
       {SmallestDraw, SmallestDraw, SmallestDraw, SmallestDraw}, {"-", "-", "-", "-"}, 0,
       [](const std::vector<CGroup>& g) {
         for (const CGroup& group : g) {
           EXPECT_FALSE(group.engaged);
           EXPECT_EQ(group.partner, 17);
         }
       }},
  };
}

TEST_F(IntergroupTest, ScriptedEncounters) {
  for (const Scenario& s : Scenarios()) {
    SCOPED_TRACE(s.name);
    std::vector<CGroup> groups = MakeGroups(s.members, s.deltaF, s.deltaC, b);
    std::vector<int> sizes;
    for (CGroup& g : groups) {
      TagMembers(g);
      g.partner = 17;
      sizes.push_back(g.size);
    }
    // A trade case keeps zero payoffs, so that the gains show alone.
    if (s.check && s.wars == 0)
      for (CGroup& g : groups)
        for (int i = 0; i < g.size; ++i) g.agents[i].payoff = 0;
    random.Script(s.script);
    int wars = -1;
    EXPECT_EQ(DrawsTakenBy(random, [&] { wars = IntergroupStage(groups.data(), static_cast<int>(groups.size()), s.kappa, random); }),
              s.script.size());
    EXPECT_EQ(wars, s.wars);
    ASSERT_EQ(groups.size(), s.after.size());
    for (std::size_t g = 0; g < groups.size(); ++g) EXPECT_EQ(Describe(groups[g]), s.after[g]) << "group " << g;
    ExpectStageInvariants(groups, sizes, wars);
    if (s.check) s.check(groups);
  }
}

// An odd number of engaged groups gains one: the drawn group, or the first
// one above it not engaged, wrapping from the last group to group 0.
TEST_F(IntergroupTest, EvenCountFixUp) {
  struct Case {
    const char* engagedBefore;  // 'E' engaged by its draw
    int drawn;                  // -1: no fix-up draw
    const char* engagedAfter;
  };
  const Case cases[] = {
      {"E.....", 3, "E..E.."},
      {"E..E.E", 3, "E..EEE"},
      {"E...EE", 4, "EE..EE"},
      {"EEE...", 0, "EEEE.."},
      {"....E.", 5, "....EE"},
      {"EE....", -1, "EE...."},
      {"......", -1, "......"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engagedBefore);
    std::vector<CGroup> groups = MakeGroups({"-", "-", "-", "-", "-", "-"}, 0.14, 2.5, b);
    std::vector<std::int32_t> script;
    for (const char* e = c.engagedBefore; *e; ++e) script.push_back(*e == 'E' ? Draw(0.2) : Draw(0.8));
    if (c.drawn >= 0) script.push_back(IndexDraw(c.drawn, 6));
    const int pairs = static_cast<int>(std::count(c.engagedAfter, c.engagedAfter + 6, 'E')) / 2;
    for (int p = 0; p < 2 * pairs; ++p) script.push_back(Any);  // pairing draws, then one U1 per pair
    random.Script(script);
    int wars = -1;
    EXPECT_EQ(DrawsTakenBy(random, [&] { wars = IntergroupStage(groups.data(), 6, 0.5, random); }), script.size());
    std::string engaged;
    for (const CGroup& g : groups) engaged += g.engaged ? 'E' : '.';
    EXPECT_EQ(engaged, c.engagedAfter);
    ExpectStageInvariants(groups, {1, 1, 1, 1, 1, 1}, wars);
  }
}

// With kappa 1 every group takes part: 20 engagement draws, no fix-up, 10
// pairing draws and, since nobody is parochial, one draw per trade.
TEST_F(IntergroupTest, KappaOneEngagesEveryGroupWithoutFixUp) {
  std::vector<CGroup> groups = MakeGroups(std::vector<std::string>(20, "A,-"), 0.14, 2.5, b);
  for (std::int32_t start : {1, 48271, 2147483646}) {
    RandomSource source(start);
    int wars = -1;
    EXPECT_EQ(DrawsTakenBy(source, [&] { wars = IntergroupStage(groups.data(), 20, 1, source); }), 40u);
    for (const CGroup& g : groups) EXPECT_TRUE(g.engaged);
    ExpectStageInvariants(groups, std::vector<int>(20, 2), wars);
    EXPECT_EQ(wars, 0);
    for (CGroup& g : groups) g.EndGeneration();
  }
}

// The primitives the stage is made of.
TEST_F(IntergroupTest, CasualtyRulesAndCyclicIndex) {
  CGroup group = MakeGroup("PA,A*,PA,-");
  group.Configure(0, 0, 0, 0, 0.5, 2, 0);
  const std::int32_t fighters[] = {Draw(0.4), Draw(0.6)};
  random.Script(fighters);
  EXPECT_EQ(MarkFighterDeaths(group, random), 1);  // clears A's mark first
  EXPECT_EQ(Describe(group), "PA*,A,PA,-");

  // Fighters, then every member still alive against deltaC x d = 0.5.
  const std::int32_t war[] = {Draw(0.6), Draw(0.4), Draw(0.4), Draw(0.6), Draw(0.4)};
  random.Script(war);
  EXPECT_EQ(DrawsTakenBy(random, [&] { EXPECT_EQ(MarkWarDeaths(group, 0.25, 1, random), 3); }), 5u);
  EXPECT_EQ(Describe(group), "PA*,A,PA*,-*");

  const std::int32_t noCivilians[] = {Draw(0.6), Draw(0.6)};
  random.Script(noCivilians);
  EXPECT_EQ(DrawsTakenBy(random, [&] { EXPECT_EQ(MarkWarDeaths(group, 0.25, 0, random), 0); }), 2u);
  EXPECT_EQ(Describe(group), "PA,A,PA,-");

  group.Configure(0, 0, 0, 0, 0, 0, 0.25);
  AddExchangeBenefit(group, 3);
  AddExchangeBenefit(group, 0);
  EXPECT_EQ(group.agents[0].payoff, 0);
  EXPECT_EQ(group.agents[1].payoff, 0.75);
  EXPECT_EQ(group.agents[3].payoff, 0.75);

  struct Wrap {
    int i, n, expected;
  };
  for (const Wrap w : {Wrap{0, 5, 0}, Wrap{4, 5, 4}, Wrap{5, 5, 0}, Wrap{9, 5, 4}, Wrap{-1, 5, 4}, Wrap{-5, 5, 0}})
    EXPECT_EQ(CyclicIndex(w.i, w.n), w.expected) << w.i << " over " << w.n;
}

// A draw whose value is exactly the parameter: engagement succeeds (the
// draw is at most kappa); a fighter or a civilian lives (its draw is not
// below the chance of death).
TEST_F(IntergroupTest, DrawsEqualToTheParameter) {
  constexpr std::int32_t T = 1879048703;  // its value is a double
  const double x = static_cast<double>(DrawValue(T));
  ASSERT_EQ(static_cast<Extended>(x), DrawValue(T));

  std::vector<CGroup> groups = MakeGroups({"-", "-"}, 0.14, 2.5, b);
  const std::int32_t engagement[] = {T, T + 1, IndexDraw(1, 2), Any, Any};  // 0 engaged, 1 by the fix-up
  random.Script(engagement);
  EXPECT_EQ(DrawsTakenBy(random, [&] { IntergroupStage(groups.data(), 2, x, random); }), 5u);
  EXPECT_TRUE(groups[0].engaged && groups[1].engaged);

  CGroup fighters = MakeGroup("PA,PA");
  fighters.Configure(0, 0, 0, 0, x, 0, 0);
  const std::int32_t fighterDraws[] = {T, T - 1};
  random.Script(fighterDraws);
  EXPECT_EQ(MarkFighterDeaths(fighters, random), 1);
  EXPECT_EQ(Describe(fighters), "PA,PA*");

  CGroup civilians = MakeGroup("-,-");
  civilians.Configure(0, 0, 0, 0, 0, x, 0);
  const std::int32_t civilianDraws[] = {T, T - 1};
  random.Script(civilianDraws);
  EXPECT_EQ(MarkWarDeaths(civilians, 1, 1, random), 1);
  EXPECT_EQ(Describe(civilians), "-,-*");
}

// The conquest draw is compared with its threshold h = (1 + D) / 2 by "at
// most": a draw exactly equal to h is a conquest, the next state a
// stand-off. Census fractions of groups of at most 50 never give an h that
// a draw can equal, so the fractions are set here directly: with
// fPA(q) = 2x - 1 and fPA(r) = 0, h is exactly x, the value of a state.
TEST_F(IntergroupTest, ConquestDrawEqualToItsThreshold) {
  constexpr std::int32_t T = 1879048703;  // its value is a double
  const double x = static_cast<double>(DrawValue(T));
  const double d = 2 * x - 1;
  ASSERT_EQ(static_cast<double>((1 + static_cast<Extended>(d)) * 0.5), x);
  struct Row {
    std::int32_t u3;
    const char* outcome;
    std::uint64_t draws;  // conquest: r's civilian dies and is bred anew from q
  };
  for (const Row& row : {Row{T, "conquest", 11}, Row{T + 1, "stand-off", 6}, Row{T - 1, "conquest", 11}}) {
    SCOPED_TRACE(row.outcome);
    std::vector<CGroup> groups = MakeGroups({"-", "P"}, 0.14, 2.5, b);
    groups[0].fP = 1;  // a certain conflict
    groups[0].fPA = d;
    groups[1].fPA = 0;
    // Engagement, pairing, U1, U2 (below D), U3; in a conquest the civilian
    // draw of r's member, then the four draws of its replacement.
    const std::int32_t script[] = {Any, Any, Any, Any, Draw(0.1), row.u3, Any, Any, Any, Any, Any};
    random.Script(script);
    int wars = -1;
    EXPECT_EQ(DrawsTakenBy(random, [&] { wars = IntergroupStage(groups.data(), 2, 1, random); }), row.draws);
    EXPECT_EQ(wars, 2);
    EXPECT_EQ(Describe(groups[1]), row.draws == 11 ? "-" : "P");  // bred from q's member, or kept
  }
}

// Whole calls against the reference model on random populations: empty
// groups, groups of parochial altruists only, every kappa.
TEST_F(IntergroupTest, StageEqualsReferenceModel) {
  std::mt19937_64 rng(11);
  int warsSeen = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const double kappas[] = {0, 0.3, 0.5, 1};
    const double kappa = kappas[trial % 4];
    const double deltaF = (trial % 5 == 0) ? 1 : 0.14 * (1 + trial % 3);
    const double deltaC = (trial % 7 == 0) ? 0.3 : 2.5;
    std::vector<CGroup> groups(20);
    std::vector<reference::Group> expected;
    for (CGroup& g : groups) {
      g.Configure(0.02, 0.01, 0.005, 1, deltaF, deltaC, 0.001 * (1 + trial % 3));
      const int size = rng() % 8 == 0 ? 0 : 1 + static_cast<int>(rng() % 50);
      const int pa = static_cast<int>(rng() % 4);  // how parochial and altruistic the group is
      for (int i = 0; i < size; ++i) {
        CAgent a;
        a.traitA = static_cast<int>(rng() % 4) < pa ? 0 : 1;
        a.traitP = static_cast<int>(rng() % 4) < pa ? 0 : 1;
        a.payoff = 0.001 * static_cast<double>(rng() % 5);
        g.AddMember(a);
      }
      g.partner = static_cast<int>(rng() % 20);
      g.Census(kernels);
      expected.push_back(ToReference(g));
    }
    const std::int32_t start = static_cast<std::int32_t>(1 + rng() % LargestDraw);
    reference::Random expectedRandom{start, 0};
    const int expectedWars = reference::IntergroupStage(expectedRandom, expected.data(), 20, kappa);
    RandomSource source(start);
    const int wars = IntergroupStage(groups.data(), 20, kappa, source);
    ASSERT_EQ(wars, expectedWars) << "trial " << trial;
    for (int g = 0; g < 20; ++g) ASSERT_EQ(Difference(groups[g], expected[g]), "") << "trial " << trial << " group " << g;
    ASSERT_EQ(source.State(), expectedRandom.state) << "trial " << trial;
    warsSeen += wars;
  }
  EXPECT_GT(warsSeen, 100);  // the trials do reach wars
}

}  // namespace

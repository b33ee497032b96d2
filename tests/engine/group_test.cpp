// The member operations of a group and its census.
#include <functional>
#include <string>

#include "support.h"

namespace {

using GroupTest = EngineTest;
using CensusByCode = EngineTestByCode;
INSTANTIATE_BY_CODE(CensusByCode);

// The cast comes before the division, since k / n on integers would give 0 for 1 over 3. The
// quotient is formed in Extended and then rounded to double; the tests compare with EXPECT_EQ,
// without tolerance, so this rounding is part of the expected value. n must not be 0.
double Fraction(int k, int n) { return static_cast<double>(static_cast<Extended>(k) / n); }

// The fractions overlap: a PA member counts in all three, while "A,P,-" has both traits present
// and still an fPA of 0.
TEST_P(CensusByCode, Census) {
  // 26 members: 3 altruists, 5 parochial, one of them both.
  const std::string mixed = "PA,A,A,P,P,P,P,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-";
  struct Case {
    const char* members;
    double fA, fP, fPA;
  };
  const Case cases[] = {
      {"", 0, 0, 0},
      {"PA", 1, 1, 1},
      {"-,-", 0, 0, 0},
      {"A,P,-", Fraction(1, 3), Fraction(1, 3), 0},
      {mixed.c_str(), Fraction(3, 26), Fraction(5, 26), Fraction(1, 26)},
      {"PA,PA,PA,PA,PA,A", Fraction(6, 6), Fraction(5, 6), Fraction(5, 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    CGroup group = MakeGroup(c.members);
    // No case expects 0.75, so a fraction that Census fails to write shows up, above all for the
    // empty group, which must get zeros.
    group.fA = group.fP = group.fPA = 0.75;  // whatever an earlier census left
    group.Census(kernels);
    EXPECT_EQ(group.fA, c.fA);
    EXPECT_EQ(group.fP, c.fP);
    EXPECT_EQ(group.fPA, c.fPA);
  }
}

// Each case runs an operation on a group and states the members after it;
// payoffs tag the members (1, 2, ...) so that order and identity show.
TEST_F(GroupTest, MemberOperations) {
  struct Case {
    const char* name;
    const char* before;
    // Operations that return a member check it themselves, inside the lambda.
    std::function<void(CGroup&)> operation;
    const char* after;
    // Its length is also the expected group size.
    std::vector<double> payoffsAfter;
  };
  const Case cases[] = {
      {"AddMember of a killed agent stores it alive, traits and payoff kept", "PA",
       [](CGroup& g) {
         CAgent a;
         // A trait value of 0 means that the member has the trait, so this agent reads "A".
         a.traitA = 0;
         a.traitP = 1;
         a.payoff = 7.5;
         a.killed = true;
         g.AddMember(a);
       },
       "PA,A", {1, 7.5}},
      {"RemoveMemberAt(0) of the only member empties the group", "P",
       [](CGroup& g) {
         const CAgent removed = g.RemoveMemberAt(0);
         EXPECT_EQ(removed.traitA, 1);
         EXPECT_EQ(removed.traitP, 0);
         EXPECT_EQ(removed.payoff, 1);
       },
       "", {}},
      {"RemoveMemberAt(size - 1) moves nobody", "PA,A,P,-",
       [](CGroup& g) { EXPECT_EQ(g.RemoveMemberAt(3).payoff, 4); }, "PA,A,P", {1, 2, 3}},
      {"RemoveMemberAt in the middle closes ranks in order", "PA,A,P,-",
       [](CGroup& g) {
         // Closing ranks leaves the tags 1, 3, 4; filling the gap with the last member would leave
         // 1, 4, 3.
         const CAgent removed = g.RemoveMemberAt(1);
         EXPECT_EQ(removed.payoff, 2);
         EXPECT_EQ(removed.traitA, 0);
         EXPECT_EQ(removed.traitP, 1);
       },
       "PA,P,-", {1, 3, 4}},
      {"RemoveKilled with nobody killed changes nothing", "PA,A,P,-", [](CGroup& g) { g.RemoveKilled(); },
       "PA,A,P,-", {1, 2, 3, 4}},
      {"RemoveKilled with everybody killed empties the group", "PA*,A*,P*", [](CGroup& g) { g.RemoveKilled(); },
       "", {}},
      {"RemoveKilled keeps the survivors in order with their fields", "PA*,A,P*,-,PA,A*",
       [](CGroup& g) { g.RemoveKilled(); }, "A,-,PA", {2, 4, 5}},
      {"Configure leaves the members alone", "PA,-",
       [](CGroup& g) { g.Configure(1, 2, 3, 4, 5, 6, 7); }, "PA,-", {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGroup group = MakeGroup(c.before);
    // Tagging comes before the operation, so an added member keeps its own payoff: the first case
    // ends with 1 and 7.5, not 1 and 2.
    TagMembers(group);
    c.operation(group);
    // Describe writes a killed member with a star, so this also checks the marks: the agent added
    // as killed must read "A", not "A*".
    EXPECT_EQ(Describe(group), c.after);
    // An ASSERT, because the loop below would index past the end of payoffsAfter if the group were
    // larger.
    ASSERT_EQ(group.size, static_cast<int>(c.payoffsAfter.size()));
    for (int i = 0; i < group.size; ++i) EXPECT_EQ(group.agents[i].payoff, c.payoffsAfter[i]) << "member " << i;
  }
}

// A group that loses every member keeps its former first member's record in
// slot 0: a refill from a group without survivors breeds from that record.
TEST_F(GroupTest, RemoveKilledOfEveryMemberLeavesTheFirstRecordInSlotZero) {
  CGroup group = MakeGroup("A*,P*,-*");
  TagMembers(group);
  group.RemoveKilled();
  EXPECT_EQ(group.size, 0);
  // Slot 0 now lies beyond size but can still be read. The tag 1 tells its record from those of
  // the other two, tagged 2 and 3.
  EXPECT_EQ(group.agents[0].traitA, 0);
  EXPECT_EQ(group.agents[0].traitP, 1);
  EXPECT_EQ(group.agents[0].payoff, 1);
}

// The census of groups of every size up to the capacity, with every trait
// pattern of the first members, against the count of the members.
TEST_P(CensusByCode, CountsEveryMember) {
  // Size 0 is left to the Census test, as Fraction would divide by it.
  for (int size = 1; size <= MaxMembers; ++size) {
    CGroup group;
    int altruists = 0, parochial = 0, both = 0;
    for (int i = 0; i < size; ++i) {
      CAgent agent;
      // One member in three is an altruist and one in four parochial, so both meet once in every
      // 12 members, and size shifts the pattern. With size 2, member 1 gives 9 % 3 == 0 and 7 % 4
      // == 3: an altruist, not parochial.
      agent.traitA = (i * 7 + size) % 3 == 0 ? 0 : 1;
      agent.traitP = (i * 5 + size) % 4 == 0 ? 0 : 1;
      altruists += agent.traitA == 0;
      parochial += agent.traitP == 0;
      both += agent.traitA == 0 && agent.traitP == 0;
      group.AddMember(agent);
    }
    group.Census(kernels);
    EXPECT_EQ(group.fA, Fraction(altruists, size)) << size;
    EXPECT_EQ(group.fP, Fraction(parochial, size)) << size;
    EXPECT_EQ(group.fPA, Fraction(both, size)) << size;
  }
}

TEST_F(GroupTest, ConfigureStoresTheParametersInOrder) {
  CGroup group;
  // Seven distinct values, so that two swapped parameters cannot pass.
  group.Configure(0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7);
  EXPECT_EQ(group.benefit, 0.1);
  EXPECT_EQ(group.cost, 0.2);
  EXPECT_EQ(group.mutationRate, 0.3);
  EXPECT_EQ(group.baseline, 0.4);
  EXPECT_EQ(group.deltaF, 0.5);
  EXPECT_EQ(group.deltaC, 0.6);
  EXPECT_EQ(group.exchangeBenefit, 0.7);
}

TEST_F(GroupTest, EndGenerationResetsPayoffsMarksAndFlagsOnly) {
  CGroup group = MakeGroup("PA*,A,P*,-");
  TagMembers(group);
  // Census counts killed members too: PA* and P* make fP 2/4, where skipping them would give 0.
  group.Census(kernels);
  group.engaged = group.paired = true;
  group.partner = 13;
  group.EndGeneration();
  // The marks are cleared but nobody is removed; that is the work of RemoveKilled, which must run
  // earlier to have any effect.
  EXPECT_EQ(Describe(group), "PA,A,P,-");
  for (int i = 0; i < group.size; ++i) EXPECT_EQ(group.agents[i].payoff, 0);
  EXPECT_FALSE(group.engaged);
  EXPECT_FALSE(group.paired);
  // The old partner index stays behind, so it has meaning only while engaged is set.
  EXPECT_EQ(group.partner, 13);
  EXPECT_EQ(group.fA, 0.5);
  EXPECT_EQ(group.fP, 0.5);
  EXPECT_EQ(group.fPA, 0.25);
}

}  // namespace

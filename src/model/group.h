// Agents and groups: the records of the population model and the mechanical
// operations that every stage shares.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#include "model/arithmetic.h"
#include "model/kernels/kernel_set.h"
#include "model/random.h"


inline constexpr int MaxGroups = 20;          // groups of a run
inline constexpr int MaxGroupSize = 50;       // largest accepted group size
inline constexpr int MaxMembers = 200;        // members of one group
inline constexpr int MaxEngagedGroups = 50;   // pending list of the pairing
inline constexpr int MaxMigrants = 1000;      // migrant pool
inline constexpr int MaxVacancies = 2000;     // list of free places

// One agent. traitA is 0 for an altruist, 1 otherwise; traitP is 0 for a
// parochial agent, 1 for a tolerant one.
struct CAgent {
  std::int32_t traitA = 0;
  std::int32_t traitP = 0;
  double payoff = 0;    // this generation's payoff; after Reproduce, the selection weight
  bool killed = false;  // marked to die in the war now being fought

  bool IsParochialAltruist() const { return traitA == 0 && traitP == 0; }
  bool IsTolerant() const { return traitP == 1; }
};

// One group: its copy of the model parameters, the census of its members,
// the members themselves and the flags of the intergroup stage. Members are
// agents[0] to agents[size - 1]; slots from size on hold stale records.
struct CGroup {
  double benefit = 0;       // B, benefit of the public good
  double cost = 0;          // C, cost paid by each altruist
  double mutationRate = 0;  // chance that an offspring trait mutates
  double baseline = 0;      // baseline payoff of every member
  double fA = 0;            // census: fraction of altruists
  double fP = 0;            // census: fraction of parochial members
  double fPA = 0;           // census: fraction of parochial altruists
  std::int32_t size = 0;
  CAgent agents[MaxMembers];
  bool paired = false;      // matched or handled in this generation's intergroup sweep
  bool engaged = false;     // meets another group in this generation
  std::int32_t partner = 0; // index of the group met in this generation
  double deltaF = 0;        // chance that a fighter dies in a war
  double deltaC = 0;        // scale of civilian deaths in a conquered group
  double exchangeBenefit = 0;  // gain per tolerant member of the other group in a trade
  // The chance tests of mutation and of a fighter's death, prepared from
  // mutationRate and deltaF by Configure.
  ChanceThreshold mutationTest = ChanceThreshold::Below(0);
  ChanceThreshold fighterDeathTest = ChanceThreshold::Below(0);
  // census: the members behind fA, fP and fPA
  std::int32_t altruists = 0, parochial = 0, parochialAltruists = 0;

  void Configure(double benefit, double cost, double mutationRate, double baseline,
                 double deltaF, double deltaC, double exchangeBenefit);

  // Appends a copy of the agent with its death mark cleared.
  void AddMember(const CAgent& agent) {
    std::memcpy(&agents[size], &agent, sizeof agent);  // the whole record in two moves
    agents[size].killed = false;
    ++size;
  }
  // Takes out the member at the position; the members behind it move up.
  CAgent RemoveMemberAt(int position);
  // Drops every member marked killed; the survivors keep their order.
  void RemoveKilled();
  // Recounts the members by trait, and fA, fP and fPA from the counts
  // (all 0 for an empty group).
  void Census(KernelSet kernels);
  // Clears the flags, payoffs and death marks for the next generation.
  void EndGeneration();

  // Payoffs and reproduction (selection.cpp).
  void AccruePayoffs(KernelSet kernels);
  void Reproduce(RandomSource& random, KernelSet kernels);
};

// The members of a group by trait: altruists, parochial members and
// parochial altruists.
struct TraitCounts {
  int altruists = 0;
  int parochial = 0;
  int parochialAltruists = 0;
  bool operator==(const TraitCounts&) const = default;
};
TraitCounts CountTraits(const CAgent* agents, int size);

// k / n as the model stores a census fraction: an extended quotient rounded
// to double. For 0 <= k <= n <= MaxMembers that double rounding never
// differs from the double quotient (the first pair where it does has
// n = 2051), so the double division serves.
inline double CensusFraction(int k, int n) {
  return static_cast<double>(k) / static_cast<double>(n);
}

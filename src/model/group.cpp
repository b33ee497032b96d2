#include "model/group.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "model/kernels/kernels.h"

void CGroup::Configure(double benefitIn, double costIn, double mutationRateIn, double baselineIn,
                       double deltaFIn, double deltaCIn, double exchangeBenefitIn) {
  benefit = benefitIn;
  cost = costIn;
  mutationRate = mutationRateIn;
  baseline = baselineIn;
  deltaF = deltaFIn;
  deltaC = deltaCIn;
  exchangeBenefit = exchangeBenefitIn;
  mutationTest = ChanceThreshold::Below(mutationRate);
  fighterDeathTest = ChanceThreshold::Below(deltaF);
}

CAgent CGroup::RemoveMemberAt(int position) {
  const CAgent removed = agents[position];
  std::copy(agents + position + 1, agents + size, agents + position);
  --size;
  return removed;
}

void CGroup::RemoveKilled() {
  // Compacting in place writes only the slots below the new size, exactly
  // as copying the survivors out and back would.
  int kept = 0;
  for (int i = 0; i < size; ++i)
    if (!agents[i].killed) agents[kept++] = agents[i];
  size = kept;
}

TraitCounts CountTraits(const CAgent* agents, int size) {
  TraitCounts counts;
  for (int i = 0; i < size; ++i) {
    counts.altruists += agents[i].traitA == 0;
    counts.parochial += agents[i].traitP == 0;
    counts.parochialAltruists += agents[i].IsParochialAltruist();
  }
  return counts;
}

void CGroup::Census(KernelSet kernels) {
  if (size <= 0) {
    fA = fP = fPA = 0;
    altruists = parochial = parochialAltruists = 0;
    return;
  }
  const TraitCounts n = Uses(kernels, Kernel::Census, size) ? CountTraitsPacked(agents, size) : CountTraits(agents, size);
  altruists = n.altruists;
  parochial = n.parochial;
  parochialAltruists = n.parochialAltruists;
  fA = CensusFraction(n.altruists, size);
  fP = CensusFraction(n.parochial, size);
  fPA = CensusFraction(n.parochialAltruists, size);
}

void CGroup::EndGeneration() {
  paired = false;
  engaged = false;
  // Payoff and death mark are the record's last two fields: clearing the
  // record from the payoff on (padding and all) sets both in one move.
  static_assert(offsetof(CAgent, killed) > offsetof(CAgent, payoff));
  constexpr std::size_t from = offsetof(CAgent, payoff);
  for (int i = 0; i < size; ++i) std::memset(reinterpret_cast<char*>(&agents[i]) + from, 0, sizeof(CAgent) - from);
}

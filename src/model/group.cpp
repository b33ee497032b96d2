#include "model/group.h"

#include <algorithm>
#include <cstddef>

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

void CGroup::Census() {
  if (size <= 0) {
    fA = fP = fPA = 0;
    return;
  }
  const TraitCounts n = KernelEnabled(Kernel::Census) ? CountTraitsAvx2(agents, size) : CountTraits(agents, size);
  fA = CensusFraction(n.altruists, size);
  fP = CensusFraction(n.parochial, size);
  fPA = CensusFraction(n.parochialAltruists, size);
}

void CGroup::EndGeneration() {
  paired = false;
  engaged = false;
  for (int i = 0; i < size; ++i) {
    agents[i].payoff = 0;
    agents[i].killed = false;
  }
}

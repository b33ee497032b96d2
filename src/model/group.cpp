#include "model/group.h"

#include <algorithm>

void CGroup::Configure(double benefitIn, double costIn, double mutationRateIn, double baselineIn,
                       double deltaFIn, double deltaCIn, double exchangeBenefitIn) {
  benefit = benefitIn;
  cost = costIn;
  mutationRate = mutationRateIn;
  baseline = baselineIn;
  deltaF = deltaFIn;
  deltaC = deltaCIn;
  exchangeBenefit = exchangeBenefitIn;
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

void CGroup::Census() {
  if (size <= 0) {
    fA = fP = fPA = 0;
    return;
  }
  // Traits are 0 or 1, so summing traitA, traitP and (traitA | traitP) counts
  // the members that lack A, P and PA.
  int withoutA = 0, withoutP = 0, withoutPA = 0;
  for (int i = 0; i < size; ++i) {
    withoutA += agents[i].traitA;
    withoutP += agents[i].traitP;
    withoutPA += agents[i].traitA | agents[i].traitP;
  }
  fA = CensusFraction(size - withoutA, size);
  fP = CensusFraction(size - withoutP, size);
  fPA = CensusFraction(size - withoutPA, size);
}

void CGroup::EndGeneration() {
  paired = false;
  engaged = false;
  for (int i = 0; i < size; ++i) {
    agents[i].payoff = 0;
    agents[i].killed = false;
  }
}
